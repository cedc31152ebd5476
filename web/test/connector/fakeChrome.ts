// A stand-in for the parts of the browser's extension interfaces the
// Connector extension uses: tabs with groups, the debugger, session storage,
// alarms, the badge and one-off messages. Listeners are kept so a test can
// fire the browser's own events.
import { readFileSync } from 'node:fs';
import { createHmac, randomBytes } from 'node:crypto';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { WebSocket, WebSocketServer } from 'ws';

type Listener = (...args: never[]) => unknown;

class Event {
  listeners: Listener[] = [];
  addListener(l: Listener): void {
    this.listeners.push(l);
  }
  fire(...args: unknown[]): unknown[] {
    return this.listeners.map((l) => (l as (...a: unknown[]) => unknown)(...args));
  }
}

export interface FakeTab {
  id: number;
  groupId: number;
  url: string;
  pendingUrl?: string;
  title: string;
  windowId: number;
  active: boolean;
}

export const extensionDir = join(
  dirname(fileURLToPath(import.meta.url)),
  '../../../native/browser/connector/extension/',
);

export function extensionFile(name: string): string {
  return readFileSync(extensionDir + name, 'utf8');
}

export function makeFakeChrome() {
  const tabs = new Map<number, FakeTab>();
  const groups = new Map<number, { title?: string; color?: string }>();
  const session = new Map<string, unknown>();
  let nextTab = 100;
  let nextGroup = 7;
  const calls = {
    attach: [] as number[],
    detach: [] as number[],
    sendCommand: [] as { tabId: number; method: string; params: unknown }[],
    badge: [] as string[],
    alarms: [] as { name: string; info: unknown }[],
    focused: [] as number[],
  };
  const tabOrThrow = (id: number): FakeTab => {
    const t = tabs.get(id);
    if (!t) throw new Error(`No tab with id: ${id}.`);
    return t;
  };
  const chrome = {
    runtime: {
      onStartup: new Event(),
      onInstalled: new Event(),
      onMessage: new Event(),
      getManifest: () => ({ version: '1.0.0' }),
    },
    alarms: {
      onAlarm: new Event(),
      create: (name: string, info: unknown) => void calls.alarms.push({ name, info }),
    },
    storage: {
      session: {
        get: async (key: string) => (session.has(key) ? { [key]: session.get(key) } : {}),
        set: async (items: Record<string, unknown>) => {
          for (const [k, v] of Object.entries(items)) session.set(k, v);
        },
      },
    },
    tabs: {
      onRemoved: new Event(),
      onUpdated: new Event(),
      create: async ({ url, active }: { url: string; active: boolean }) => {
        const tab: FakeTab = { id: nextTab++, groupId: -1, url: '', pendingUrl: url, title: '', windowId: 1, active };
        tabs.set(tab.id, tab);
        return { ...tab };
      },
      get: async (id: number) => ({ ...tabOrThrow(id) }),
      query: async ({ groupId }: { groupId: number }) =>
        [...tabs.values()].filter((t) => t.groupId === groupId).map((t) => ({ ...t })),
      update: async (id: number, props: { active?: boolean }) => {
        const t = tabOrThrow(id);
        if (props.active) t.active = true;
        return { ...t };
      },
      remove: async (id: number) => {
        tabOrThrow(id);
        tabs.delete(id);
        chrome.tabs.onRemoved.fire(id);
      },
      group: async ({ tabIds, groupId }: { tabIds: number[]; groupId?: number }) => {
        const id = groupId ?? nextGroup++;
        if (!groups.has(id)) groups.set(id, {});
        for (const t of tabIds) tabOrThrow(t).groupId = id;
        return id;
      },
    },
    tabGroups: {
      get: async (id: number) => {
        const g = groups.get(id);
        if (!g) throw new Error(`No group with id: ${id}.`);
        return { id, ...g };
      },
      update: async (id: number, props: { title?: string; color?: string }) => {
        Object.assign(groups.get(id) ?? {}, props);
      },
    },
    windows: {
      update: async (id: number) => void calls.focused.push(id),
    },
    debugger: {
      onEvent: new Event(),
      onDetach: new Event(),
      attach: async ({ tabId }: { tabId: number }, version: string) => {
        tabOrThrow(tabId);
        if (version !== '1.3') throw new Error('bad version');
        calls.attach.push(tabId);
      },
      detach: async ({ tabId }: { tabId: number }) => void calls.detach.push(tabId),
      sendCommand: async ({ tabId }: { tabId: number }, method: string, params: unknown) => {
        calls.sendCommand.push({ tabId, method, params });
        if (method === 'Page.crash') throw new Error('Target crashed');
        return { echoed: method };
      },
    },
    action: {
      setBadgeText: ({ text }: { text: string }) => void calls.badge.push(text),
      setBadgeBackgroundColor: () => {},
    },
  };
  return {
    chrome,
    calls,
    tabs,
    groups,
    session,
    // The user drags a tab into or out of a group (-1: no group).
    moveTab(id: number, groupId: number) {
      tabOrThrow(id).groupId = groupId;
      chrome.tabs.onUpdated.fire(id, { groupId });
    },
    closeGroup(id: number) {
      groups.delete(id);
      for (const t of tabs.values()) if (t.groupId === id) t.groupId = -1;
    },
    addTab(groupId = -1): FakeTab {
      const tab: FakeTab = {
        id: nextTab++,
        groupId,
        url: 'https://example.test/',
        title: 'Example',
        windowId: 2,
        active: false,
      };
      tabs.set(tab.id, tab);
      return tab;
    },
  };
}

export type FakeChrome = ReturnType<typeof makeFakeChrome>;

// Runs the service worker in a context of its own with the given secret and
// ports in place of the fixed ones.
export function startWorker(fake: FakeChrome, secret: string, ports: number[]) {
  let src = extensionFile('service-worker.js');
  const portsLine = 'const PORTS = [47831, 47832, 47833, 47834, 47835];';
  if (!src.includes(portsLine)) throw new Error('the port list moved');
  src = src.replace(portsLine, `const PORTS = ${JSON.stringify(ports)};`);
  src = src.replace('@@QUORVIK_PAIRING_SECRET@@', secret);
  const context = vm.createContext({
    chrome: fake.chrome,
    WebSocket,
    crypto: globalThis.crypto,
    TextEncoder,
    navigator: { userAgent: 'TestBrowser/1.0' },
    console,
    setInterval: (f: () => void, ms: number) => globalThis.setInterval(f, ms),
    clearInterval: (t: ReturnType<typeof setInterval>) => globalThis.clearInterval(t),
  });
  vm.runInContext(src, context, { filename: 'service-worker.js' });
  return context;
}

// The pairing proofs cover both nonces and the port the server listens on.
export const hmac = (secret: string, a: string, b: string, port: number) =>
  createHmac('sha256', Buffer.from(secret, 'hex')).update(`${a}${b}:${port}`).digest('hex');

// The key of one paired connection and the tag of each message after the
// pairing: the sender's letter ("s" server, "e" extension), its number from 1
// and its text, under that key.
export const sessionKey = (secret: string, client: string, server: string, port: number) =>
  hmac(secret, `session:${client}`, server, port);
export const messageTag = (key: string, from: 's' | 'e', n: number, text: string) =>
  createHmac('sha256', Buffer.from(key, 'hex')).update(`${from}:${n}:${text}`).digest('hex');

export interface Peer {
  socket: WebSocket;
  // Messages received after the pairing, with a tag that checked.
  messages: Record<string, unknown>[];
  hello: Record<string, unknown>;
  paired: boolean;
  // The connection's key once paired.
  key: string;
  // A message after the pairing whose tag did not check: the socket was closed.
  refused: boolean;
  next(): Promise<Record<string, unknown>>;
  // A message as the server sends it after the pairing: tagged, in turn.
  send(text: string): void;
  request(id: unknown, method: string, params?: unknown, sessionId?: string): void;
}

// The native side of the socket: the pairing exchange with `secret`, then
// a recorder of what the extension sends.
export class FakeServer {
  readonly peers: Peer[] = [];
  private waiters: ((p: Peer) => void)[] = [];
  private constructor(
    readonly wss: WebSocketServer,
    readonly port: number,
    readonly secret: string,
    // The port the proofs name: another than `port` stands for a server
    // that passes on what a real one on that port said.
    readonly provenPort: number = port,
  ) {
    wss.on('connection', (socket) => this.accept(socket));
  }

  static async start(secret: string, provenPort?: number): Promise<FakeServer> {
    const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((r) => wss.once('listening', r));
    const port = (wss.address() as { port: number }).port;
    return new FakeServer(wss, port, secret, provenPort ?? port);
  }

  nextPeer(): Promise<Peer> {
    const ready = this.peers.find((p) => p.paired && !this.taken.has(p));
    if (ready) {
      this.taken.add(ready);
      return Promise.resolve(ready);
    }
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  close(): Promise<void> {
    for (const p of this.peers) p.socket.terminate();
    return new Promise((r) => this.wss.close(() => r()));
  }

  private taken = new Set<Peer>();

  private accept(socket: WebSocket) {
    const nonce = randomBytes(32).toString('hex');
    const queue: Record<string, unknown>[] = [];
    const wanting: ((m: Record<string, unknown>) => void)[] = [];
    let sent = 0;
    let received = 0;
    const peer: Peer = {
      socket,
      messages: [],
      hello: {},
      paired: false,
      key: '',
      refused: false,
      next: () =>
        queue.length > 0 ? Promise.resolve(queue.shift()!) : new Promise((resolve) => wanting.push(resolve)),
      send: (text) => socket.send(messageTag(peer.key, 's', ++sent, text) + text),
      request: (id, method, params, sessionId) =>
        peer.send(JSON.stringify({ id, method, params: params ?? {}, ...(sessionId ? { sessionId } : {}) })),
    };
    this.peers.push(peer);
    let stage = 'hello';
    socket.on('message', (data) => {
      let text = data.toString();
      if (stage === 'paired') {
        if (peer.refused) return;
        if (text.slice(0, 64) !== messageTag(peer.key, 'e', ++received, text.slice(64))) {
          peer.refused = true;
          socket.close();
          return;
        }
        text = text.slice(64);
      }
      const msg = JSON.parse(text) as Record<string, unknown>;
      if (stage === 'hello') {
        peer.hello = msg;
        const client = String(msg.nonce);
        socket.send(
          JSON.stringify({ type: 'welcome', nonce, proof: hmac(this.secret, client, nonce, this.provenPort) }),
        );
        stage = 'auth';
        return;
      }
      if (stage === 'auth') {
        const client = String(peer.hello.nonce);
        if (msg.type !== 'auth' || msg.proof !== hmac(this.secret, nonce, client, this.provenPort)) {
          socket.close();
          return;
        }
        stage = 'paired';
        peer.paired = true;
        peer.key = sessionKey(this.secret, client, nonce, this.provenPort);
        const waiter = this.waiters.shift();
        if (waiter) {
          this.taken.add(peer);
          waiter(peer);
        }
        return;
      }
      peer.messages.push(msg);
      const w = wanting.shift();
      if (w) w(msg);
      else queue.push(msg);
    });
  }
}

// A port with nothing listening on it.
export async function closedPort(): Promise<number> {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => wss.once('listening', r));
  const port = (wss.address() as { port: number }).port;
  await new Promise((r) => wss.close(r));
  return port;
}
