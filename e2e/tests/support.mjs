// Starts the web host and Debian's Chromium for the browser tests.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { request } from 'node:http';
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '..', '..');

export function webHostBinary() {
  const build = process.env.QV_BUILD_DIR ? resolve(repo, process.env.QV_BUILD_DIR) : join(repo, 'build');
  const bin = join(build, 'src', 'hosts', 'web', 'quorvane-web');
  if (!existsSync(bin)) throw new Error(`quorvane-web is not built: ${bin}`);
  return bin;
}

// Runs quorvane-web on a free port with a fresh data folder; resolves once it printed its URL.
export async function startWebHost(extraArgs = []) {
  const dataDir = mkdtempSync(join(tmpdir(), 'qv-e2e-data-'));
  const child = spawn(webHostBinary(), ['--data-dir', dataDir, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: dataDir },
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no URL from quorvane-web; stderr: ${stderr}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`quorvane-web exited with ${code}; stderr: ${stderr}`)));
  });
  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    port: Number(parsed.port),
    token: parsed.searchParams.get('token'),
    dataDir,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      rmSync(dataDir, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}

// Debian's Chromium, headless, with a new empty profile.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'qv-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async stop() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A raw request with the headers given (Host included), for the refusal checks.
export function rawGet(port, path, headers) {
  return new Promise((resolveResponse, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method: 'GET', headers }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolveResponse({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

export async function waitFor(fn, { timeout = 10000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, interval));
  }
  return last;
}

// One command through the page's own session, as the interface sends it; the reply's data
// (the test fails on an error reply).
export async function pageCommand(page, cmd, args) {
  const reply = await page.evaluate(
    async ({ cmd, args }) => {
      const session = await (
        await fetch('/__qv/session', { method: 'POST', body: JSON.stringify({ window: 'main' }) })
      ).json();
      const body = JSON.stringify({ id: 1, cmd, token: session.token }) + '\n' + JSON.stringify(args);
      const text = await (await fetch('/__qv/ipc', { method: 'POST', body })).text();
      return JSON.parse(text.slice(text.indexOf('\n') + 1));
    },
    { cmd, args },
  );
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.data;
}

// The web host and the browser of one test file, started before its tests and stopped after
// them; each entry of `folders` (name → prefix) is a fresh temporary folder, removed at the end
// with whatever a test put in `run.leftovers` (after the host stopped writing there). `setUp`
// runs once the host and the browser are up.
export function browserRun({ hostArgs = [], folders = {}, setUp } = {}) {
  const run = { host: null, browser: null, leftovers: [] };
  before(async () => {
    run.host = await startWebHost(hostArgs);
    run.browser = await startBrowser();
    for (const [name, prefix] of Object.entries(folders)) run[name] = mkdtempSync(join(tmpdir(), prefix));
    await setUp?.(run);
  });
  after(async () => {
    await run.browser?.stop();
    await run.host?.stop();
    const made = Object.keys(folders).map((name) => run[name]);
    for (const dir of [...made, ...run.leftovers]) {
      if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
    }
  });
  return run;
}

// Waits until the shell of the main page has started.
export async function shellReady(page) {
  await page.locator('.app-shell[data-shell-state="ready"]').waitFor({ timeout: 15000 });
}

// Opens the main page through the token address, sets up a new workspace in `rootPath` and
// goes to `path` once the shell is ready; the workspace as set-up reports it.
export async function openWorkspace(page, host, rootPath, path) {
  await page.goto(host.url);
  const workspace = await pageCommand(page, 'workspace_initialize', { rootPath, reopenExisting: false });
  await page.goto(host.origin + path);
  await shellReady(page);
  return workspace;
}

// The status line's text now.
export const statusText = (page) => page.locator('.status-line').textContent();

// Waits until the status line holds `text` (a string or a pattern); its whole text.
export async function statusShows(page, text, options) {
  await page.locator('.status-line', { hasText: text }).waitFor(options);
  return statusText(page);
}

// Saves a screenshot of the page under e2e/screenshots/, after `settle` milliseconds for the
// page's transitions (other options as the page's screenshot takes them).
export async function saveScreenshot(page, name, { settle = 0, ...options } = {}) {
  mkdirSync(join(repo, 'e2e', 'screenshots'), { recursive: true });
  if (settle > 0) await page.waitForTimeout(settle);
  await page.screenshot({ ...options, path: join(repo, 'e2e', 'screenshots', name) });
}
