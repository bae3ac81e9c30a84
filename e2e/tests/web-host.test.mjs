// The web host driven by a real browser: the page loads, reaches a command, receives an
// event through the back end, raises the alert of a due task, and the host refuses
// whatever lacks the run's token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { browserRun, startWebHost, startBrowser, rawGet, waitFor, pageCommand, saveScreenshot, shellReady } from './support.mjs';

const run = browserRun({ hostArgs: ['--test-dialogs'] });

test('the token address sets the cookie and the page answers its first command', async () => {
  const page = await run.browser.context.newPage();
  // The page's first reply over the bridge (its WebSocket, or a request when it has
  // none), whatever the page shows of it.
  const firstReply = new Promise((resolve) => {
    page.on('websocket', (ws) => {
      ws.on('framereceived', (f) => {
        if (typeof f.payload === 'string' && f.payload.includes('\n')) resolve(f.payload);
      });
    });
    page.on('response', async (r) => {
      if (r.url() === `${run.host.origin}/__qv/ipc`) resolve(await r.text());
    });
  });
  const response = await page.goto(run.host.url);
  assert.equal(new URL(page.url()).search, '', 'the token is dropped from the address');
  assert.equal(response.status(), 200);
  const reply = await Promise.race([firstReply, new Promise((r) => setTimeout(() => r('no reply'), 15000))]);
  assert.match(reply, /^\{"id":\d+,"resolved":(true|false)\}\n/);
  assert.equal(await page.title(), 'Quorvane · 教师工作台');
  await saveScreenshot(page, 'main.png', { settle: 300 });
  await page.close();
});

test('the page carries the content security policy with the script hashes', async () => {
  const page = await run.browser.context.newPage();
  const response = await page.goto(run.host.origin + '/settings/ai');
  const csp = response.headers()['content-security-policy'];
  assert.ok(csp, 'the page has a Content-Security-Policy header');
  for (const directive of ["default-src 'self'", "object-src 'none'", "style-src 'self' 'unsafe-inline'"]) {
    assert.ok(csp.includes(directive), directive);
  }
  assert.ok(csp.includes(`connect-src ipc: http://ipc.localhost https: ${run.host.origin}`), csp);
  const scriptSrc = csp.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src'));
  const hashes = scriptSrc.split(' ').filter((s) => s.startsWith("'sha256-"));
  // Every script the page loads is one of the hashed files.
  const scripts = await page.evaluate(() =>
    [...document.querySelectorAll('script[src], link[rel=modulepreload]')].map((e) => e.src || e.href),
  );
  assert.ok(scripts.length > 0);
  for (const src of scripts) {
    const body = await (await page.request.get(src)).body();
    const digest = `'sha256-${createHash('sha256').update(body).digest('base64')}'`;
    assert.ok(hashes.includes(digest), `${src} is hashed in script-src`);
  }
  const script = await page.request.get(scripts[0]);
  assert.equal(script.headers()['content-security-policy'], undefined, 'a script has no policy');
  await page.close();
});

test('an event sent from the main window reaches the pet window through the back end', async () => {
  // Both pages speak the bridge's own messages, so the check does not depend on what
  // the pages show.
  const session = async (window) => {
    const r = await fetch('/__qv/session', { method: 'POST', body: JSON.stringify({ window }) });
    return (await r.json()).token;
  };
  const pet = await run.browser.context.newPage();
  await pet.goto(run.host.origin + '/?window=pet');
  await pet.evaluate(async (sessionSource) => {
    const open = new Function(`return (${sessionSource})`)();
    const token = await open('pet');
    const body = JSON.stringify({ id: 1, cmd: 'plugin:event|listen', token }) + '\n' + JSON.stringify({ event: 'qv-e2e/ping' });
    await (await fetch('/__qv/ipc', { method: 'POST', body })).text();
    window.__qvGot = new Promise((resolve) => {
      const events = new EventSource(`/__qv/events?token=${token}`);
      events.onmessage = (e) => {
        if (e.data.includes('qv-e2e/ping')) resolve(e.data);
      };
    });
  }, session.toString());
  const main = await run.browser.context.newPage();
  await main.goto(run.host.origin + '/');
  const reply = await main.evaluate(async (sessionSource) => {
    const open = new Function(`return (${sessionSource})`)();
    const token = await open('main');
    const body =
      JSON.stringify({ id: 1, cmd: 'plugin:event|emit_to', token }) +
      '\n' +
      JSON.stringify({ target: 'pet', event: 'qv-e2e/ping', payload: { from: 'main', text: '你好' } });
    return (await fetch('/__qv/ipc', { method: 'POST', body })).text();
  }, session.toString());
  assert.equal(reply, '{"id":1,"resolved":true}\nnull');
  const got = await pet.evaluate(() => Promise.race([window.__qvGot, new Promise((r) => setTimeout(() => r(null), 5000))]));
  assert.equal(got, '{"event":"qv-e2e/ping","payload":{"from":"main","text":"你好"}}');
  await main.close();
  await pet.close();
});

test('a scripted dialog answers the page, and the chosen folder becomes the workspace', async () => {
  const place = mkdtempSync(join(tmpdir(), 'qv-e2e-place-'));
  run.leftovers.push(place);  // the workspace's watcher writes there until the host stops
  {
    const cookie = `qv_token_${run.host.port}=${run.host.token}`;
    const queued = await fetch(`${run.host.origin}/__qv/test/dialogs`, {
      method: 'POST',
      headers: { Cookie: cookie, Origin: run.host.origin },
      body: JSON.stringify([place]),
    });
    assert.equal(queued.status, 200);
    const page = await run.browser.context.newPage();
    await page.goto(run.host.origin + '/');
    await page.getByRole('button', { name: '新建工作区' }).first().click();
    const made = await waitFor(() => existsSync(join(place, 'Quorvane Work', '.quorvane')), { timeout: 15000 });
    assert.ok(made, 'the workspace was created in the folder the dialog answered');
    await page.close();
  }
});


test('a task whose reminder is due raises the alert once after start', async () => {
  const own = await startWebHost();
  const place = mkdtempSync(join(tmpdir(), 'qv-e2e-due-'));
  try {
    const page = await run.browser.context.newPage();
    await page.goto(own.url);
    await pageCommand(page, 'workspace_initialize', { rootPath: place, reopenExisting: false });
    const task = await pageCommand(page, 'task_create', {
      content: '提交期末教案',
      description: '[[priority:normal]]\n[[remind:1]]',
      dueAt: '2026-01-05T02:00:00.000Z',
      sourceNotificationId: null,
      isMaterialSubmission: false,
    });
    await pageCommand(page, 'reminder_schedule', { targetType: 'task', targetId: task.id, scheduledAt: '2026-01-05T01:30:00.000Z' });

    await page.goto(own.origin + '/');
    const alert = page.getByRole('dialog', { name: '待办时间到了' });
    await alert.waitFor({ timeout: 15000 });
    assert.match(await alert.textContent(), /以下待办已到截止时间，请确认：/);
    assert.equal(await alert.locator('li').count(), 1);
    assert.match(await alert.locator('li').textContent(), /提交期末教案.*2026\/01\/05 \d\d:30/);
    const confirm = alert.getByRole('button', { name: '我知道了' });
    assert.ok(await confirm.evaluate((b) => b === document.activeElement), 'the button has the focus');
    await saveScreenshot(page, 'due-task-alert.png', { settle: 400 });

    // Neither Escape nor the backdrop closes it.
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await alert.count(), 1);
    await confirm.click();
    assert.equal(await alert.count(), 0);

    // Delivered once: a new start shows nothing.
    await page.goto(own.origin + '/');
    await shellReady(page);
    await page.waitForTimeout(1000);
    assert.equal(await page.getByRole('dialog', { name: '待办时间到了' }).count(), 0);
    await page.close();
  } finally {
    await own.stop();
    rmSync(place, { recursive: true, force: true, maxRetries: 5 });
  }
});

test('requests without the token, or with a foreign Host or Origin, are refused', async () => {
  const cookie = `qv_token_${run.host.port}=${run.host.token}`;
  const hostHeader = `127.0.0.1:${run.host.port}`;
  assert.equal((await rawGet(run.host.port, '/', { Host: hostHeader })).status, 403);
  assert.equal((await rawGet(run.host.port, '/?token=wrong', { Host: hostHeader })).status, 403);
  assert.equal((await rawGet(run.host.port, '/', { Host: hostHeader, Cookie: cookie })).status, 200);
  assert.equal((await rawGet(run.host.port, '/', { Host: `localhost:${run.host.port}`, Cookie: cookie })).status, 403);
  assert.equal((await rawGet(run.host.port, '/', { Host: `evil.example:${run.host.port}`, Cookie: cookie })).status, 403);
  assert.equal(
    (await rawGet(run.host.port, '/', { Host: hostHeader, Cookie: cookie, Origin: 'http://evil.example' })).status,
    403,
  );

  // A fresh browser profile holds no cookie: the page itself is refused.
  const other = await startBrowser();
  try {
    const page = await other.context.newPage();
    const response = await page.goto(run.host.origin + '/');
    assert.equal(response.status(), 403);
  } finally {
    await other.stop();
  }
});
