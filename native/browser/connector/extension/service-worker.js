// Quorvik Connector: relays the debugger protocol between Quorvik and the
// tabs of one tab group of this browser.
//
// The rules this extension keeps:
// - It connects only to the loopback address on a fixed port range
//   (47831-47835) and never scans the network.
// - It talks only to a Quorvik that proves it knows the pairing secret
//   Quorvik wrote into this file, and proves the same in return; every
//   message after that carries a tag under a key of that exchange.
// - Quorvik asks the user before it starts working through the extension;
//   the extension itself never starts an action.
// - Only tabs inside the "Quorvik" tab group are visible or controllable:
//   dragging a tab into the group hands it over, dragging it out takes it
//   back at once.
// - "Browser.close" is never forwarded.
'use strict';

const PAIRING_SECRET = '@@QUORVIK_PAIRING_SECRET@@';
const HOST = '127.0.0.1';
const PORTS = [47831, 47832, 47833, 47834, 47835];
const GROUP_TITLE = 'Quorvik';
const PROTOCOL = '1.3';
const ALARM = 'quorvik-reconnect';
const PING_MS = 20000;
const NOT_IN_GROUP = 'That tab is not in the Quorvik tab group.';
const NO_SESSION = 'No debugger session on that tab.';
const USER_STOPPED = 'The user stopped Quorvik in that tab; drag it out of the group and back in first.';

let ws = null; // the paired socket
let channel = null; // its key and message counts
let connecting = false;
let pingTimer = null;
let pairingRefused = false; // the last walk met a listener that failed the pairing
const attached = new Set();
// Tabs whose debugging the user cancelled; they stay off limits until they
// have left the group and come back.
const cancelled = new Set();

function hexBytes(hex) {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(i * 2, 2), 16);
  return out;
}

function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function randomHex(n) {
  return toHex(crypto.getRandomValues(new Uint8Array(n)));
}

const isHex64 = (s) => typeof s === 'string' && /^[0-9a-f]{64}$/.test(s);

// Over both nonces and the port: the server proves the one it listens on,
// which must be the one this worker dialled.
async function proof(first, second, port) {
  const key = await crypto.subtle.importKey('raw', hexBytes(PAIRING_SECRET), { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  const mac = await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(`${first}${second}:${port}`));
  return toHex(new Uint8Array(mac));
}

function sameText(a, b) {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return diff === 0;
}

async function hmacKey(hex) {
  return crypto.subtle.importKey('raw', hexBytes(hex), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
}

// Every message after the pairing travels as its tag followed by its text:
// HMAC-SHA-256 under the key of this exchange of the sender's letter ("e"
// for this worker, "s" for Quorvik), ":", the message's number from 1, ":"
// and the text, as 64 hex digits. A message that does not check ends the
// connection, so nobody between the two ends can speak for either.
async function messageTag(key, from, n, text) {
  const mac = await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(`${from}:${n}:${text}`));
  return toHex(new Uint8Array(mac));
}

// The answer to the server's welcome ({auth, key}: the proof to send and the
// key of the messages after it), or null when the server did not prove it
// knows the secret.
async function answerWelcome(text, nonce, port) {
  if (!isHex64(PAIRING_SECRET)) return null;
  let msg;
  try {
    msg = JSON.parse(text);
  } catch {
    return null;
  }
  if (!msg || msg.type !== 'welcome' || !isHex64(msg.nonce) || typeof msg.proof !== 'string') return null;
  if (!sameText(await proof(nonce, msg.nonce, port), msg.proof)) return null;
  const key = await hmacKey(await proof(`session:${nonce}`, msg.nonce, port));
  return { auth: await proof(msg.nonce, nonce, port), key };
}

// The paired socket's key and message counts; its messages are tagged and
// checked one after another, in order.
function pairedChannel(sock, key) {
  return { sock, key, sent: 0, received: 0, sending: Promise.resolve(), receiving: Promise.resolve(), broken: false };
}

function send(obj) {
  const c = channel;
  if (!c || c.sock !== ws || ws.readyState !== WebSocket.OPEN) return;
  const text = JSON.stringify(obj);
  const n = ++c.sent;
  c.sending = c.sending
    .then(async () => {
      const tag = await messageTag(c.key, 'e', n, text);
      if (c.sock.readyState === WebSocket.OPEN) c.sock.send(tag + text);
    })
    .catch(() => {});
}

function received(c, data) {
  const n = ++c.received;
  c.receiving = c.receiving
    .then(async () => {
      if (c.broken) return;
      const text = typeof data === 'string' ? data : '';
      const tag = await messageTag(c.key, 's', n, text.slice(64));
      if (text.length < 64 || !sameText(tag, text.slice(0, 64))) {
        c.broken = true;
        c.sock.close();
        return;
      }
      if (c.sock === ws) onMessage(text.slice(64));
    })
    .catch(() => {});
}

function setBadge(on) {
  chrome.action.setBadgeText({ text: on ? 'ON' : '' });
  if (on) chrome.action.setBadgeBackgroundColor({ color: '#ff7f27' });
}

function startPing() {
  clearInterval(pingTimer);
  pingTimer = setInterval(() => send({ type: 'ping' }), PING_MS);
}

function stopPing() {
  clearInterval(pingTimer);
  pingTimer = null;
}

async function detachAll() {
  const tabs = [...attached];
  attached.clear();
  await Promise.all(tabs.map((tabId) => chrome.debugger.detach({ tabId }).catch(() => {})));
}

function connect() {
  if (connecting) return;
  if (ws && (ws.readyState === WebSocket.CONNECTING || ws.readyState === WebSocket.OPEN)) return;
  connecting = true;
  pairingRefused = false;
  tryPort(0);
}

function tryPort(i) {
  if (i >= PORTS.length) {
    connecting = false;
    return;
  }
  let sock;
  try {
    sock = new WebSocket(`ws://${HOST}:${PORTS[i]}/connector`);
  } catch {
    tryPort(i + 1);
    return;
  }
  const nonce = randomHex(32);
  // opening -> hello (sent, waiting for the welcome) -> checking -> paired
  let stage = 'opening';
  sock.onopen = () => {
    stage = 'hello';
    sock.send(JSON.stringify({ type: 'hello', version: chrome.runtime.getManifest().version, ua: navigator.userAgent, nonce }));
  };
  sock.onmessage = (event) => {
    if (stage === 'paired') {
      if (sock === ws && channel && channel.sock === sock) received(channel, event.data);
      return;
    }
    if (stage !== 'hello') return;
    stage = 'checking';
    answerWelcome(event.data, nonce, PORTS[i]).then(
      (answer) => {
        if (!answer) {
          pairingRefused = true;
          stage = 'refused';
          sock.close();
          return;
        }
        sock.send(JSON.stringify({ type: 'auth', proof: answer.auth }));
        stage = 'paired';
        connecting = false;
        ws = sock;
        channel = pairedChannel(sock, answer.key);
        setBadge(true);
        startPing();
      },
      () => {
        stage = 'refused';
        sock.close();
      },
    );
  };
  sock.onclose = () => {
    if (stage !== 'paired') {
      // Closed, refused or unpaired: the walk goes on.
      tryPort(i + 1);
      return;
    }
    if (ws === sock) {
      ws = null;
      channel = null;
    }
    stopPing();
    setBadge(false);
    detachAll();
  };
  // The close event that follows decides.
  sock.onerror = () => {};
}

async function groupId() {
  const stored = await chrome.storage.session.get('qvGroup');
  const id = stored.qvGroup;
  if (typeof id !== 'number') return null;
  try {
    await chrome.tabGroups.get(id);
    return id;
  } catch {
    return null;
  }
}

async function groupTabs() {
  const id = await groupId();
  if (id === null) return [];
  return chrome.tabs.query({ groupId: id });
}

async function addToGroup(tabId) {
  const id = await groupId();
  if (id !== null) {
    await chrome.tabs.group({ tabIds: [tabId], groupId: id });
    return;
  }
  const made = await chrome.tabs.group({ tabIds: [tabId] });
  await chrome.tabGroups.update(made, { title: GROUP_TITLE, color: 'orange' });
  await chrome.storage.session.set({ qvGroup: made });
}

async function inGroup(tabId) {
  const id = await groupId();
  if (id === null) return false;
  try {
    const tab = await chrome.tabs.get(tabId);
    return tab.groupId === id;
  } catch {
    return false;
  }
}

function detachedNotice(tabId) {
  send({ method: 'Target.detachedFromTarget', params: { sessionId: `tab-${tabId}`, targetId: String(tabId) } });
}

// Takes a tab back from Quorvik: the debugger goes and Quorvik hears of it.
async function release(tabId) {
  if (!attached.delete(tabId)) return;
  await chrome.debugger.detach({ tabId }).catch(() => {});
  detachedNotice(tabId);
}

async function handle(msg) {
  const params = msg.params && typeof msg.params === 'object' ? msg.params : {};
  if (typeof msg.sessionId === 'string') {
    const tabId = Number(msg.sessionId.replace(/^tab-/, ''));
    if (!attached.has(tabId)) throw new Error(NO_SESSION);
    if (!(await inGroup(tabId))) {
      await release(tabId);
      throw new Error(NOT_IN_GROUP);
    }
    if (msg.method === 'Page.bringToFront') {
      const tab = await chrome.tabs.update(tabId, { active: true });
      await chrome.windows.update(tab.windowId, { focused: true });
      return {};
    }
    return chrome.debugger.sendCommand({ tabId }, msg.method, params);
  }
  switch (msg.method) {
    case 'Target.getTargets': {
      const tabs = await groupTabs();
      return {
        targetInfos: tabs.map((t) => ({
          targetId: String(t.id),
          type: 'page',
          title: t.title || '',
          url: t.url || t.pendingUrl || '',
          attached: attached.has(t.id),
        })),
      };
    }
    case 'Target.createTarget': {
      const tab = await chrome.tabs.create({ url: params.url || 'about:blank', active: false });
      await addToGroup(tab.id);
      return { targetId: String(tab.id) };
    }
    case 'Target.attachToTarget': {
      const tabId = Number(params.targetId);
      if (!(await inGroup(tabId))) throw new Error(NOT_IN_GROUP);
      if (cancelled.has(tabId)) throw new Error(USER_STOPPED);
      if (!attached.has(tabId)) {
        await chrome.debugger.attach({ tabId }, PROTOCOL);
        attached.add(tabId);
      }
      return { sessionId: `tab-${tabId}` };
    }
    case 'Target.closeTarget': {
      const tabId = Number(params.targetId);
      if (!(await inGroup(tabId))) throw new Error(NOT_IN_GROUP);
      await chrome.tabs.remove(tabId);
      return { success: true };
    }
    case 'Browser.close':
      return {};
    default:
      throw new Error(`${msg.method} is not available through the extension.`);
  }
}

function onMessage(text) {
  let msg;
  try {
    msg = JSON.parse(text);
  } catch {
    return;
  }
  if (!msg || typeof msg.id !== 'number') return;
  handle(msg).then(
    (result) => send({ id: msg.id, result: result ?? {} }),
    (err) => send({ id: msg.id, error: { message: err && err.message ? err.message : String(err) } }),
  );
}

chrome.debugger.onEvent.addListener((source, method, params) => {
  if (!attached.has(source.tabId)) return;
  send({ method, params: params ?? {}, sessionId: `tab-${source.tabId}` });
});

chrome.debugger.onDetach.addListener((source, reason) => {
  const tabId = source.tabId;
  if (reason === 'canceled_by_user') cancelled.add(tabId);
  if (!attached.delete(tabId)) return;
  detachedNotice(tabId);
});

chrome.tabs.onRemoved.addListener((tabId) => {
  attached.delete(tabId);
  cancelled.delete(tabId);
});

chrome.tabs.onUpdated.addListener((tabId, change) => {
  if (!('groupId' in change)) return;
  groupId().then((id) => {
    if (id !== null && change.groupId === id) {
      cancelled.delete(tabId);
    } else {
      release(tabId);
    }
  });
});

chrome.runtime.onMessage.addListener((msg, _sender, reply) => {
  const type = msg && msg.type;
  if (type === 'status') {
    reply({ connected: !!ws && ws.readyState === WebSocket.OPEN, tabs: attached.size, pairingRefused });
    return false;
  }
  if (type === 'disconnect') {
    detachAll().then(() => {
      if (ws) ws.close();
      reply({ ok: true });
    });
    return true;
  }
  if (type === 'connect') {
    reply({ ok: true });
    connect();
    return false;
  }
  return false;
});

chrome.runtime.onStartup.addListener(connect);
chrome.runtime.onInstalled.addListener(connect);
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === ALARM) connect();
});
chrome.alarms.create(ALARM, { periodInMinutes: 0.5 });
connect();
