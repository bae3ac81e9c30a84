// The main window's frame in a real browser against the web host and its back end:
// first-run set-up, navigation, errors on the status line, theme and scale across a
// reload. Screenshots of the main screens go to e2e/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWebHost, startBrowser, waitFor, repo } from '../tests/support.mjs';

const shots = join(repo, 'e2e', 'screenshots');
const VIEWPORT = { width: 1440, height: 900 };

let browser;
const cleanup = [];

before(async () => {
  mkdirSync(shots, { recursive: true });
  browser = await startBrowser();
});

after(async () => {
  await browser?.stop();
  for (const fn of cleanup.reverse()) await fn();
});

function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  cleanup.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

async function host(args = []) {
  const h = await startWebHost(['--test-dialogs', ...args]);
  cleanup.push(() => h.stop());
  return h;
}

async function openMain(h, path = '/') {
  const page = await browser.context.newPage();
  await page.setViewportSize(VIEWPORT);
  await page.goto(h.url);
  if (path !== '/') await page.goto(h.origin + path);
  await page.locator('.app-shell').waitFor();
  return page;
}

// The next answers of the host's scripted dialogs.
async function answerDialogs(page, h, answers) {
  const response = await page.request.post(h.origin + '/__qv/test/dialogs', { data: answers });
  assert.equal(response.status(), 200);
}

// A command through the page's own origin, as the interface sends it.
async function callInPage(page, cmd, args, label = 'main') {
  return page.evaluate(
    async ({ cmd, args, label }) => {
      const session = await (
        await fetch('/__qv/session', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ window: label }),
        })
      ).json();
      const reply = await fetch('/__qv/ipc', {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
        body: JSON.stringify({ id: 1, cmd, token: session.token }) + '\n' + JSON.stringify(args ?? {}),
      });
      const text = await reply.text();
      const body = text.slice(text.indexOf('\n') + 1);
      return body === '' ? null : JSON.parse(body);
    },
    { cmd, args, label },
  );
}

const statusText = (page) => page.getByTestId('status').textContent();

async function waitForStatus(page, expected) {
  const seen = await waitFor(async () => ((await statusText(page)) === expected ? expected : null), { timeout: 10000 });
  assert.equal(seen ?? (await statusText(page)), expected);
}

async function settle(page) {
  // Fonts and the hero images in place before a screenshot.
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300);
}

test('first run: the set-up overlay creates the workspace on disk', async () => {
  const h = await host();
  const page = await openMain(h);
  const overlay = page.getByRole('dialog', { name: '首次使用设置工作区' });
  await overlay.waitFor();
  await waitForStatus(page, '请先完成主工作区设置');
  assert.equal(await overlay.getByRole('heading').textContent(), '设置你的主工作区');
  assert.ok((await overlay.textContent()).includes('请选择工作数据的保存位置，可以在设置中随时修改'));
  assert.equal(await page.locator('.app-shell').getAttribute('data-shell-state'), 'onboarding');
  assert.equal(await page.getByRole('button', { name: '设置主工作区' }).count(), 1);
  await settle(page);
  await page.screenshot({ path: join(shots, 'onboarding.png') });

  // A cancelled picker changes nothing.
  await answerDialogs(page, h, [null]);
  await page.getByRole('button', { name: '打开已有工作区' }).click();
  await page.waitForTimeout(300);
  assert.equal(await overlay.count(), 1);
  assert.equal(await statusText(page), '请先完成主工作区设置');

  const place = tempDir('qv-e2e-place-');
  await answerDialogs(page, h, [place]);
  await overlay.getByRole('button', { name: '新建工作区' }).click();
  await waitForStatus(page, '工作区创建成功，可在设置中修改，祝您工作顺利！');
  assert.equal(await overlay.count(), 0);
  assert.equal(await page.locator('.app-shell').getAttribute('data-shell-state'), 'ready');
  assert.ok(existsSync(join(place, 'Quorvane Work', '.quorvane', 'app.db')), 'the workspace is on disk');
  assert.equal(await page.getByRole('button', { name: '设置主工作区' }).count(), 0);
  await page.close();
});

test("a failing command's message reaches the set-up and the status line", async () => {
  const h = await host();
  const page = await openMain(h);
  await page.getByRole('dialog', { name: '首次使用设置工作区' }).waitFor();
  // A folder without a workspace in it cannot be opened as one.
  const empty = tempDir('qv-e2e-empty-');
  await answerDialogs(page, h, [empty]);
  await page.getByRole('button', { name: '打开已有工作区' }).click();
  await waitForStatus(page, '打开已有工作区失败，请查看工作区设置窗口中的说明。');
  assert.equal(await page.getByTestId('status').getAttribute('data-kind'), 'error');
  const line = await page.locator('.setup-error').textContent();
  assert.match(line, /^打开已有工作区失败：\S/);
  // The reply's code is not shown, only its sentence.
  assert.doesNotMatch(line, /失败：[A-Z_]+:/);
  const reply = await callInPage(page, 'workspace_initialize', { rootPath: empty, reopenExisting: true });
  assert.equal(reply.ok, false);
  assert.equal(line, `打开已有工作区失败：${reply.error.message}`);

  // The workspace dialog offers the same and cannot be dismissed while none is open
  // (its side-bar entry lies under the overlay, so the press is sent to it directly).
  await page.getByRole('button', { name: '设置主工作区' }).dispatchEvent('click');
  const dialog = page.getByRole('dialog', { name: '设置主工作区' });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('button', { name: '关闭' }).count(), 0);
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 1);
  assert.ok((await dialog.textContent()).includes('Quorvane Work'));
  await settle(page);
  await page.screenshot({ path: join(shots, 'workspace-dialog.png') });
  await page.close();
});

test('navigation: sections, history, redirects, the settings tab and the stored order', async () => {
  const h = await host(['--workspace', join(tempDir('qv-e2e-ws-'), 'school')]);
  const page = await openMain(h);
  await waitFor(async () => (await page.locator('.app-shell').getAttribute('data-shell-state')) === 'ready');
  // Which section page is the current one.
  const title = () => page.locator('.section-page[data-current="true"]').getAttribute('data-section-page');
  assert.equal(await title(), 'today');

  const primary = page.locator('.nav-list--primary .nav-item');
  assert.deepEqual(await primary.locator('.nav-item__label').allTextContents(), ['今日', '教学', '资源', '事务', '成绩', '班主任', '工具箱']);
  assert.equal(await primary.first().getAttribute('title'), '按住鼠标拖动调整位置');

  for (const [label, route, heading] of [
    ['教学', '/teaching', 'teaching'],
    ['资源', '/resources', 'resources'],
    ['事务', '/transactions', 'transactions'],
    ['成绩', '/grades', 'grades'],
    ['班主任', '/homeroom', 'homeroom'],
    ['工具箱', '/toolbox', 'toolbox'],
    ['回收站', '/recycle-bin', 'recycle'],
    ['设置', '/settings/files', 'settings'],
    ['个人信息', '/personal-profile', 'personal'],
  ]) {
    await page.locator('.nav-item', { hasText: label }).click();
    assert.equal(new URL(page.url()).pathname, route);
    await waitFor(async () => (await title()) === heading);
    assert.equal(await title(), heading);
    assert.equal(await page.locator(`.nav-item[data-section][aria-current="page"] .nav-item__label`).textContent(), label);
  }
  // Visited sections stay, hidden; the personal page lives only while shown.
  await page.locator('.nav-item', { hasText: '今日' }).click();
  assert.equal(await page.locator('.section-page[data-section-page="teaching"]').getAttribute('aria-hidden'), 'true');
  assert.equal(await page.locator('.section-page[data-section-page="personal"]').count(), 0);

  await page.goBack();
  await waitFor(async () => (await title()) === 'personal');
  assert.equal(new URL(page.url()).pathname, '/personal-profile');
  await page.goForward();
  await waitFor(async () => (await title()) === 'today');

  // "/ai/new" lands on today in place; a settings path opens its tab.
  await page.goto(h.origin + '/ai/new');
  await page.locator('.app-shell').waitFor();
  await waitFor(async () => new URL(page.url()).pathname === '/today');
  assert.equal(new URL(page.url()).pathname, '/today');
  await page.goBack();
  assert.notEqual(new URL(page.url()).pathname, '/ai/new', 'the redirect added no history entry');
  await page.goto(h.origin + '/settings/devices');
  await page.locator('.settings-page').waitFor();
  assert.equal(await page.locator('.settings-page').getAttribute('data-tab'), 'devices');

  // The pet window asks for the main window: transactions and settings (its pet tab)
  // open as new history entries.
  await callInPage(page, 'pet_open_main', { section: 'transactions' }, 'pet');
  await waitFor(async () => new URL(page.url()).pathname === '/transactions');
  assert.equal(await title(), 'transactions');
  await callInPage(page, 'pet_open_main', { section: 'settings' }, 'pet');
  await waitFor(async () => new URL(page.url()).pathname === '/settings/pet');
  assert.equal(await page.locator('.settings-page').getAttribute('data-tab'), 'pet');
  await page.goBack();
  await waitFor(async () => new URL(page.url()).pathname === '/transactions');
  await page.goto(h.origin + '/settings/devices');
  await page.locator('.settings-page').waitFor();

  // Dragging today onto grades reorders the items, and the order is kept.
  const box = async (label) => page.locator('.nav-list--primary .nav-item', { hasText: label }).boundingBox();
  const from = await box('今日');
  const to = await box('成绩');
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + 8, { steps: 2 });
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2 + 2, { steps: 6 });
  assert.equal(await page.locator('.nav-item.is-dragging .nav-item__label').textContent(), '今日');
  assert.equal(await page.locator('.nav-item.is-drop-target .nav-item__label').textContent(), '成绩');
  await page.mouse.up();
  const reordered = ['教学', '资源', '事务', '成绩', '今日', '班主任', '工具箱'];
  assert.deepEqual(await primary.locator('.nav-item__label').allTextContents(), reordered);
  // The click that ended the drag went nowhere.
  assert.equal(new URL(page.url()).pathname, '/settings/devices');
  await page.reload();
  await page.locator('.nav-list--primary').waitFor();
  assert.deepEqual(await primary.locator('.nav-item__label').allTextContents(), reordered);
  assert.deepEqual(
    JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane.primary-navigation-order.v1'))),
    ['teaching', 'resources', 'transactions', 'grades', 'today', 'homeroom', 'toolbox'],
  );

  // With the homeroom switched off its item goes and its path lands on today.
  assert.equal((await callInPage(page, 'setting_set', { key: 'homeroomEnabled', value: false })).ok, true);
  await page.goto(h.origin + '/homeroom');
  await page.locator('.app-shell').waitFor();
  await waitFor(async () => new URL(page.url()).pathname === '/today');
  assert.equal(new URL(page.url()).pathname, '/today');
  assert.deepEqual(await primary.locator('.nav-item__label').allTextContents(), ['教学', '资源', '事务', '成绩', '今日', '工具箱']);
  assert.equal((await callInPage(page, 'setting_set', { key: 'homeroomEnabled', value: true })).ok, true);
  await page.reload();
  await waitFor(async () => (await primary.count()) === 7);
  assert.deepEqual(await primary.locator('.nav-item__label').allTextContents(), reordered);
  await page.close();
});

test('theme and interface scale survive a reload', async () => {
  const h = await host(['--workspace', join(tempDir('qv-e2e-ws-'), 'school')]);
  const page = await openMain(h);
  await waitFor(async () => (await page.locator('.app-shell').getAttribute('data-shell-state')) === 'ready');
  const root = () =>
    page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      classes: [...document.documentElement.classList].filter((c) => c.startsWith('theme-')),
      scale: document.documentElement.style.getPropertyValue('--ui-scale'),
      fit: document.documentElement.dataset.viewportFit,
      primary: getComputedStyle(document.documentElement).getPropertyValue('--color-primary').trim(),
      petals: document.querySelectorAll('.petal').length,
    }));
  // A first start: sakura with its petals, scale 1, the fit of a 1440 × 900 window.
  await waitFor(async () => (await root()).scale === '1');
  assert.deepEqual(await root(), { theme: 'sakura', classes: ['theme-sakura'], scale: '1', fit: '0.726', primary: '#f27c96', petals: 30 });

  const picker = page.getByRole('button', { name: '选择主题，当前为晨樱书桌' });
  await picker.click();
  const menu = page.getByRole('menu', { name: '选择主题' });
  await menu.waitFor();
  assert.deepEqual(await menu.locator('.theme-menu__name').allTextContents(), ['紫藤办公', '晴空蓝', '春日清新', '晨樱书桌', '水漾顺心']);
  assert.ok((await menu.textContent()).includes('立即应用并自动保存'));
  await settle(page);
  await page.screenshot({ path: join(shots, 'theme-menu.png') });
  await page.keyboard.press('Escape');
  assert.equal(await menu.count(), 0);

  await picker.click();
  await page.locator('[data-theme-option="water"]').click();
  assert.equal(await menu.count(), 0);
  assert.deepEqual((await root()).classes, ['theme-water']);
  assert.equal((await root()).petals, 0);
  await page.getByRole('button', { name: '选择主题，当前为水漾顺心' }).waitFor();

  // The appearance settings store the scale; 113 is read as 115.
  assert.equal((await callInPage(page, 'setting_set', { key: 'uiScale', value: 113 })).ok, true);
  await page.reload();
  await waitFor(async () => (await root()).scale === '1.15');
  assert.deepEqual(await root(), { theme: 'water', classes: ['theme-water'], scale: '1.15', fit: '0.726', primary: '#347e6c', petals: 0 });
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvane-theme')), 'water');
  // The frame is drawn at (100 % / zoom) and scaled by zoom: it still fills the window.
  const frame = await page.locator('.app-shell').boundingBox();
  assert.ok(Math.abs(frame.width - VIEWPORT.width) < 2 && Math.abs(frame.height - VIEWPORT.height) < 2, JSON.stringify(frame));

  // A smaller window fits down to 0.72; the window's size is remembered 280 ms later
  // (the web host's window record: maximized at the first start).
  await page.evaluate(() => localStorage.removeItem('quorvane-window-geometry-v1'));
  await page.setViewportSize({ width: 1280, height: 720 });
  await waitFor(async () => (await root()).fit === '0.72');
  assert.equal((await root()).fit, '0.72');
  const geometry = await waitFor(() => page.evaluate(() => localStorage.getItem('quorvane-window-geometry-v1')));
  assert.equal(JSON.parse(geometry).maximized, true);
  assert.equal(typeof JSON.parse(geometry).width, 'number');
  await page.setViewportSize(VIEWPORT);
  assert.equal((await callInPage(page, 'setting_set', { key: 'uiScale', value: 100 })).ok, true);
  await page.close();
});

test('screenshots of the main screen in every theme', async () => {
  const h = await host(['--workspace', join(tempDir('qv-e2e-ws-'), 'school')]);
  const page = await openMain(h);
  await waitFor(async () => (await page.locator('.app-shell').getAttribute('data-shell-state')) === 'ready');
  for (const id of ['purple', 'blue', 'green', 'sakura', 'water']) {
    await page.evaluate((themeId) => localStorage.setItem('quorvane-theme', themeId), id);
    await page.reload();
    await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === id);
    await waitForStatus(page, '本地数据已更新');
    await settle(page);
    await page.screenshot({ path: join(shots, `main-${id}.png`) });
  }
  // The status line clears its success line by itself.
  await waitFor(async () => (await page.getByTestId('status').isHidden()) || null, { timeout: 6000 });
  assert.equal(await page.getByTestId('status').isHidden(), true);
  await page.locator('.nav-item', { hasText: '事务' }).click();
  await settle(page);
  await page.screenshot({ path: join(shots, 'transactions.png') });
  await page.close();
});

test('the pet window shows its own page, not the main application', async () => {
  const h = await host();
  const page = await browser.context.newPage();
  await page.goto(h.url);
  await page.goto(h.origin + '/?window=pet');
  await page.locator('.pet-app').waitFor();
  assert.equal(await page.locator('.app-shell').count(), 0);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('qv-main-window')), false);
  await page.close();
});

// Keeps a file the export writes honest: the save step is tested with the page's
// writer in ui/src/shell/exportFile.test.ts; here the back end writes a granted path.
test('the export command writes only where the dialog granted', async () => {
  const h = await host(['--workspace', join(tempDir('qv-e2e-ws-'), 'school')]);
  const page = await openMain(h);
  const outside = tempDir('qv-e2e-out-');
  const target = join(outside, '名单.csv');
  const denied = await callInPage(page, 'homeroom_export_file', { filePath: target, bytes: [97, 98] });
  assert.equal(denied.ok, false);
  assert.equal(denied.error.code, 'PATH_NOT_AUTHORIZED');
  assert.equal(existsSync(target), false);
  // What the save dialog answered is granted.
  writeFileSync(target, 'old');
  await answerDialogs(page, h, [target]);
  const chosen = await page.evaluate(async () => {
    const session = await (await fetch('/__qv/session', { method: 'POST', body: '{"window":"main"}' })).json();
    const reply = await fetch('/__qv/ipc', {
      method: 'POST',
      body: JSON.stringify({ id: 1, cmd: 'plugin:dialog|save', token: session.token }) + '\n{}',
    });
    return (await reply.text()).split('\n')[1];
  });
  assert.equal(JSON.parse(chosen), target);
  const written = await callInPage(page, 'homeroom_export_file', { filePath: target, bytes: [97, 98] });
  assert.deepEqual(written, { ok: true, data: target });
  await page.close();
});
