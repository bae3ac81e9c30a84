// In Debian's Chromium against the web host: the page load to its first answered
// command, and the round trip of a small command from the page, as medians.
import { startWebHost, startBrowser } from '../../e2e/tests/support.mjs';

const LOADS = 15;
const CALLS = 400;

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9), min: sorted[0] };
}

const fmt = (ms) => `${ms.toFixed(3)} ms`;

const host = await startWebHost();
const browser = await startBrowser();
try {
  // Sets the cookie once.
  const first = await browser.context.newPage();
  await first.goto(host.url);
  await first.close();

  // Page load: navigation start to the page's first reply over its WebSocket.
  await browser.context.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          if (typeof e.data === 'string' && e.data.includes('\n') && window.__qvAnswered === undefined) {
            window.__qvAnswered = performance.now();
          }
        });
      }
    };
  });
  const loads = [];
  for (let i = 0; i < LOADS; ++i) {
    const page = await browser.context.newPage();
    await page.goto(host.origin + '/');
    await page.waitForFunction(() => window.__qvAnswered !== undefined, null, { timeout: 10000 });
    loads.push(await page.evaluate(() => window.__qvAnswered));
    await page.close();
  }

  // Round trips from the page, over the bridge's WebSocket and, for comparison, by request.
  const page = await browser.context.newPage();
  await page.goto(host.origin + '/');
  const trips = await page.evaluate(async (calls) => {
    const session = await (await fetch('/__qv/session', { method: 'POST', body: '{"window":"main"}' })).json();
    const { token } = session;
    const socket = new WebSocket(`${session.wsUrl}?token=${token}`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    const waiting = new Map();
    socket.onmessage = (e) => {
      const id = JSON.parse(e.data.slice(0, e.data.indexOf('\n'))).id;
      waiting.get(id)?.();
    };
    const out = {};
    let id = 1;
    for (const cmd of ['plugin:app|version', 'workspace_get']) {
      const times = [];
      for (let i = 0; i < calls; ++i) {
        const n = id++;
        const t0 = performance.now();
        await new Promise((resolve) => {
          waiting.set(n, resolve);
          socket.send(JSON.stringify({ id: n, cmd, token }) + '\n{}');
        });
        times.push(performance.now() - t0);
      }
      out[`socket ${cmd}`] = times.slice(20);
    }
    const times = [];
    for (let i = 0; i < calls; ++i) {
      const t0 = performance.now();
      const r = await fetch('/__qv/ipc', { method: 'POST', body: JSON.stringify({ id: i, cmd: 'workspace_get', token }) + '\n{}' });
      await r.text();
      times.push(performance.now() - t0);
    }
    out['request workspace_get'] = times.slice(20);
    socket.close();
    return out;
  }, CALLS);
  await page.close();

  const load = stats(loads);
  console.log(`page load to first answered command: median ${fmt(load.median)}, p90 ${fmt(load.p90)} (${LOADS} loads)`);
  let ok = true;
  for (const [cmd, times] of Object.entries(trips)) {
    const s = stats(times);
    const pass = s.median < 2;
    if (cmd.startsWith('socket')) ok &&= pass;
    console.log(`round trip ${cmd}: median ${fmt(s.median)}, p90 ${fmt(s.p90)}, min ${fmt(s.min)} — ${pass ? 'under' : 'OVER'} 2 ms`);
  }
  console.log(ok ? 'bench web: round trip goal met' : 'bench web: round trip goal missed');
} finally {
  await browser.stop();
  await host.stop();
}
