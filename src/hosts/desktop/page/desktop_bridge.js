// The page side of the desktop transport. The host injects it into the top frame of each
// window before the page's own scripts run, inside a function that also holds the web
// channel client (QWebChannel) and two values of this page load: TOKEN and LABEL.
//
// window.__QV_HOST__ is what ui/src/shell/host.ts expects of the desktop host:
//   {label, token, assetBase, postMessage(text), onmessage, call(id, cmd, args)}
// Pushes (and calls and replies sent with postMessage) are the bridge's texts
// (app/bridge.hpp). The page's bridge makes its calls with
// call(id, cmd, args) -> Promise<{resolved, value} | {resolved: false, text}>, whose byte
// arguments (Uint8Array, ArrayBuffer, or long arrays of numbers 0 to 255) travel as binary
// and whose byte-array reply comes back as a Uint8Array.
//
// Large texts never cross the web channel itself (it copies and re-encodes them): a large
// call travels as a download of a page blob the host reads back, and a large reply is
// fetched once over ipc://localhost/stage/<id> with this load's token.
'use strict';

const transport = window.qt && window.qt.webChannelTransport;
if (!transport || window.__QV_HOST__) return;
// window.qt stays: the engine delivers the channel's messages through it. A page script
// that talks to the channel directly still needs this load's token.

const INLINE_LIMIT = 64 * 1024;
const BYTE_ARRAY_MIN = 64 * 1024;
const valueCalls = new Map();
const objectUrls = new Map();
const outbox = [];
let endpoint = null;
let nextUpload = 1;

function fetchStage(stage) {
  return new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open('GET', 'ipc://localhost/stage/' + stage.split(':')[0]);
    x.setRequestHeader('X-Quorvane-Token', TOKEN);
    x.responseType = 'arraybuffer';
    x.onload = () => (x.status === 200 ? resolve(x.response) : reject('the staged reply could not be read'));
    x.onerror = () => reject('the staged reply could not be read');
    x.send();
  });
}

function replyId(head) {
  try { return JSON.parse(head).id; } catch (e) { return undefined; }
}

function releaseUrls(key) {
  const urls = objectUrls.get(key);
  if (!urls) return;
  objectUrls.delete(key);
  for (const u of urls) URL.revokeObjectURL(u);
}

// A reply or push for the page's bridge (host.ts) as the text it reads.
function toPage(text) {
  const handler = host.onmessage;
  if (typeof handler === 'function') {
    try { handler(text); } catch (e) { console.error(e); }
  }
}

function settleValue(id, head, body, bytes) {
  const pending = valueCalls.get(id);
  valueCalls.delete(id);
  releaseUrls('v' + id);
  let resolved = false;
  try { resolved = JSON.parse(head).resolved === true; } catch (e) { /* malformed: refused */ }
  if (!resolved) return pending.resolve({ resolved: false, text: body });
  if (bytes) return pending.resolve({ resolved: true, value: { ok: true, data: bytes } });
  let value = null;
  try { value = body === '' ? null : JSON.parse(body); } catch (e) {
    return pending.resolve({ resolved: false, text: String(e) });
  }
  pending.resolve({ resolved: true, value });
}

function onReceived(text, stage) {
  const nl = text.indexOf('\n');
  const head = stage ? text : nl >= 0 ? text.slice(0, nl) : null;
  if (head === null) return toPage(text);  // a push
  const id = replyId(head);
  const byValue = valueCalls.has(id);
  if (!byValue) releaseUrls('t' + id);
  if (!stage) return byValue ? settleValue(id, head, text.slice(nl + 1), null) : toPage(text);
  const kind = stage.split(':')[1];
  fetchStage(stage).then((buffer) => {
    if (byValue) {
      if (kind === 'bytes') return settleValue(id, head, '', new Uint8Array(buffer));
      return settleValue(id, head, new TextDecoder().decode(buffer), null);
    }
    toPage(head + '\n' + new TextDecoder().decode(buffer));
  }, (reason) => {
    const refused = JSON.stringify({ id, resolved: false });
    if (byValue) settleValue(id, refused, String(reason), null); else toPage(refused + '\n' + String(reason));
  });
}

function deliver(message, uploads, raw, byValue) {
  if (!endpoint) return outbox.push([message, uploads, raw, byValue]);
  endpoint.send(message, uploads.map((u) => u[0]), raw, byValue);
  for (const [, bytes, key] of uploads) upload(key, bytes);
}

new QWebChannel(transport, (channel) => {
  endpoint = channel.objects.qvBridge;
  endpoint.received.connect(onReceived);
  for (const m of outbox.splice(0)) deliver(...m);
});

// Blobs are named after the call so that the host can pair them: the n-th blob of call id.
function upload(key, bytes) {
  const index = (objectUrls.get(key) || []).length;
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  if (!objectUrls.has(key)) objectUrls.set(key, []);
  objectUrls.get(key).push(url);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'qv-upload-' + TOKEN + '-' + key.slice(1) + '-' + index;
  a.click();
}

function headerOf(text) {
  const nl = text.indexOf('\n');
  return nl < 0 ? [text, ''] : [text.slice(0, nl), text.slice(nl + 1)];
}

function postMessage(text) {
  text = String(text);
  if (text.length <= INLINE_LIMIT) return deliver(text, [], false, false);
  const [head, args] = headerOf(text);
  const id = replyId(head);
  deliver(head + '\n', [['', new TextEncoder().encode(args), 't' + id]], false, false);
}

// A byte argument worth sending as a blob; anything else stays JSON.
function asBytes(value) {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) {
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  if (Array.isArray(value) && value.length >= BYTE_ARRAY_MIN) {
    for (let i = 0; i < value.length; i++) {
      const v = value[i];
      if (typeof v !== 'number' || !(v >= 0 && v <= 255) || (v | 0) !== v) return null;
    }
    return Uint8Array.from(value);
  }
  return null;
}

function jsonReplacer(key, value) {
  // Small byte containers travel as the arrays of numbers they stand for.
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return Array.from(value);
  return value;
}

function call(id, cmd, args) {
  const key = 'v' + id;
  const uploads = [];
  let raw = false;
  let text = '{}';
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
    raw = true;
  } else if (args !== undefined && args !== null) {
    let plain = args;
    if (typeof args === 'object' && !Array.isArray(args)) {
      for (const name of Object.keys(args)) {
        const bytes = asBytes(args[name]);
        if (!bytes || bytes.byteLength < BYTE_ARRAY_MIN) continue;
        if (plain === args) plain = Object.assign({}, args);
        delete plain[name];
        uploads.push([name, bytes, key]);
      }
    }
    text = JSON.stringify(plain, jsonReplacer);
    if (text === undefined) text = 'null';
    if (text.length > INLINE_LIMIT) {
      uploads.push(['', new TextEncoder().encode(text), key]);
      text = '';
    }
  }
  const promise = new Promise((resolve) => valueCalls.set(id, { resolve }));
  deliver(JSON.stringify({ id, cmd: String(cmd), token: TOKEN }) + '\n' + text, uploads, raw, true);
  return promise;
}

const host = {
  label: LABEL,
  token: TOKEN,
  assetBase: 'asset://localhost/',
  postMessage,
  onmessage: null,
  call,
};
Object.defineProperty(window, '__QV_HOST__', { value: host, configurable: false, enumerable: false, writable: false });
