// @vitest-environment node
// The Connector extension's service worker against a fake browser and a
// loopback server that plays the native side (pairing included).
import { randomBytes } from 'node:crypto';
import {
  closedPort,
  FakeServer,
  makeFakeChrome,
  messageTag,
  startWorker,
  type FakeChrome,
  type Peer,
} from './fakeChrome';

const NOT_IN_GROUP = 'That tab is not in the Quorvik tab group.';
const USER_STOPPED = 'The user stopped Quorvik in that tab; drag it out of the group and back in first.';

let servers: FakeServer[] = [];
let contexts: { ws: { close(): void } | null }[] = [];

afterEach(async () => {
  for (const c of contexts) (c as unknown as { ws: { terminate?(): void } | null }).ws?.terminate?.();
  contexts = [];
  await Promise.all(servers.map((s) => s.close()));
  servers = [];
  vi.useRealTimers();
});

const secret = () => randomBytes(32).toString('hex');

async function server(key: string, provenPort?: number) {
  const s = await FakeServer.start(key, provenPort);
  servers.push(s);
  return s;
}

async function waitFor<T>(probe: () => T | undefined | false, what: string, ms = 3000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// A worker paired with a fresh server; answers the fake browser and the peer.
async function paired(): Promise<{
  fake: FakeChrome;
  peer: Peer;
  ask: (m: object) => Promise<Record<string, unknown>>;
}> {
  const key = secret();
  const s = await server(key);
  const fake = makeFakeChrome();
  contexts.push(startWorker(fake, key, [s.port]) as never);
  const peer = await s.nextPeer();
  let id = 1000;
  const ask = async (m: object) => {
    const mine = ++id;
    peer.send(JSON.stringify({ id: mine, params: {}, ...m }));
    for (;;) {
      const reply = await peer.next();
      if (reply.id === mine) return reply;
    }
  };
  return { fake, peer, ask };
}

describe('connection and pairing', () => {
  it('walks the ports past a closed one and a server without the secret', async () => {
    const key = secret();
    const wrong = await server(secret());
    const right = await server(key);
    const fake = makeFakeChrome();
    contexts.push(startWorker(fake, key, [await closedPort(), wrong.port, right.port]) as never);
    const peer = await right.nextPeer();
    expect(peer.hello).toMatchObject({ type: 'hello', version: '1.0.0', ua: 'TestBrowser/1.0' });
    expect(peer.hello.nonce).toMatch(/^[0-9a-f]{64}$/);
    // The wrong server got a hello and nothing else: no auth, no traffic.
    expect(wrong.peers).toHaveLength(1);
    expect(wrong.peers[0]!.paired).toBe(false);
    await waitFor(() => wrong.peers[0]!.socket.readyState === wrong.peers[0]!.socket.CLOSED, 'the close');
    expect(fake.calls.badge).toEqual(['ON']);
    expect(fake.calls.alarms).toEqual([{ name: 'quorvik-reconnect', info: { periodInMinutes: 0.5 } }]);
  });

  it('does not pair with a server whose proof names another port than the one dialled', async () => {
    // What a process sitting on an earlier port sees when it passes on the
    // welcome of the real server behind it: a proof made for that server's port.
    const key = secret();
    const right = await server(key);
    const relay = await server(key, right.port);
    const fake = makeFakeChrome();
    contexts.push(startWorker(fake, key, [relay.port, right.port]) as never);
    const peer = await right.nextPeer();
    expect(peer.paired).toBe(true);
    expect(relay.peers).toHaveLength(1);
    expect(relay.peers[0]!.paired).toBe(false);
  });

  it('answers nothing before it is paired', async () => {
    const key = secret();
    const s = await server(key);
    const fake = makeFakeChrome();
    // A server that sends a request instead of its welcome is left.
    s.wss.removeAllListeners('connection');
    const seen: string[] = [];
    s.wss.on('connection', (sock) => {
      sock.on('message', (d) => seen.push(d.toString()));
      sock.send(JSON.stringify({ id: 1, method: 'Target.getTargets', params: {} }));
    });
    contexts.push(startWorker(fake, key, [s.port]) as never);
    await waitFor(() => seen.length >= 1, 'the hello');
    await new Promise((r) => setTimeout(r, 100));
    expect(seen.map((t) => JSON.parse(t).type)).toEqual(['hello']);
    expect(fake.calls.badge).toEqual([]);
  });

  it('after the pairing, obeys no message the server did not send, and hangs up', async () => {
    const command = (id: number) => JSON.stringify({ id, method: 'Target.getTargets', params: {} });
    const cases: [string, (peer: Peer) => string[]][] = [
      ['no tag', () => [command(1)]],
      ['a tag under another key', () => [messageTag(secret(), 's', 1, command(1)) + command(1)]],
      ['the text changed after tagging', (peer) => [messageTag(peer.key, 's', 1, command(1)) + command(2)]],
      ['a number skipped', (peer) => [messageTag(peer.key, 's', 2, command(1)) + command(1)]],
      ['its own message sent back', (peer) => [messageTag(peer.key, 'e', 1, command(1)) + command(1)]],
      [
        'a message sent again',
        (peer) => {
          const first = messageTag(peer.key, 's', 1, command(1)) + command(1);
          return [first, first];
        },
      ],
    ];
    for (const [what, made] of cases) {
      const { fake, peer } = await paired();
      const arriving = made(peer);
      // What comes before the last one is answered first.
      for (const text of arriving.slice(0, -1)) {
        peer.socket.send(text);
        await waitFor(() => peer.messages.some((m) => m.id === 1), `the answer (${what})`);
      }
      peer.socket.send(arriving.at(-1)!);
      await waitFor(() => peer.socket.readyState === peer.socket.CLOSED, `the hang-up (${what})`);
      expect(
        peer.messages.map((m) => m.id),
        what,
      ).toEqual(arriving.length > 1 ? [1] : []);
      expect(peer.refused, what).toBe(false);
      expect(fake.calls.badge, what).toEqual(['ON', '']);
    }
  });

  it('an unpaired extension reports it to the popup', async () => {
    const wrong = await server(secret());
    const fake = makeFakeChrome();
    contexts.push(startWorker(fake, secret(), [wrong.port]) as never);
    await waitFor(() => wrong.peers[0]?.socket.readyState === 3, 'the refusal');
    const answer = await new Promise((resolve) => fake.chrome.runtime.onMessage.fire({ type: 'status' }, {}, resolve));
    expect(answer).toEqual({ connected: false, tabs: 0, pairingRefused: true });
  });

  it('pings every 20 s and reconnects on the alarm', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { fake, peer } = await paired();
    vi.advanceTimersByTime(20_000);
    expect(await peer.next()).toEqual({ type: 'ping' });
    peer.socket.close();
    await waitFor(() => fake.calls.badge.at(-1) === '', 'the badge going off');
    const s = servers[0]!;
    fake.chrome.alarms.onAlarm.fire({ name: 'quorvik-reconnect' });
    const again = await s.nextPeer();
    expect(again).not.toBe(peer);
    expect(fake.calls.badge.at(-1)).toBe('ON');
  });
});

describe('requests', () => {
  it('serves the methods it answers itself', async () => {
    const { fake, ask } = await paired();
    expect(await ask({ method: 'Target.getTargets' })).toMatchObject({ result: { targetInfos: [] } });

    const created = await ask({ method: 'Target.createTarget', params: { url: 'https://a.test/' } });
    const targetId = (created.result as { targetId: string }).targetId;
    const group = [...fake.groups.entries()][0]!;
    expect(group[1]).toEqual({ title: 'Quorvik', color: 'orange' });
    expect(fake.session.get('qvGroup')).toBe(group[0]);
    expect(fake.tabs.get(Number(targetId))!.active).toBe(false);

    expect(await ask({ method: 'Target.getTargets' })).toMatchObject({
      result: { targetInfos: [{ targetId, type: 'page', title: '', url: 'https://a.test/', attached: false }] },
    });
    expect(await ask({ method: 'Target.attachToTarget', params: { targetId } })).toMatchObject({
      result: { sessionId: `tab-${targetId}` },
    });
    expect(fake.calls.attach).toEqual([Number(targetId)]);

    const outside = fake.addTab();
    const rows: [object, object][] = [
      [
        { method: 'Target.attachToTarget', params: { targetId: String(outside.id) } },
        { error: { message: NOT_IN_GROUP } },
      ],
      [
        { method: 'Target.closeTarget', params: { targetId: String(outside.id) } },
        { error: { message: NOT_IN_GROUP } },
      ],
      [{ method: 'Browser.close' }, { result: {} }],
      [{ method: 'Page.navigate' }, { error: { message: 'Page.navigate is not available through the extension.' } }],
      [
        { method: 'Runtime.evaluate', sessionId: `tab-${outside.id}` },
        { error: { message: 'No debugger session on that tab.' } },
      ],
      [
        { method: 'Runtime.evaluate', sessionId: `tab-${targetId}`, params: { expression: '1' } },
        { result: { echoed: 'Runtime.evaluate' } },
      ],
      [{ method: 'Page.crash', sessionId: `tab-${targetId}` }, { error: { message: 'Target crashed' } }],
      [{ method: 'Page.bringToFront', sessionId: `tab-${targetId}` }, { result: {} }],
      [{ method: 'Target.closeTarget', params: { targetId } }, { result: { success: true } }],
    ];
    for (const [request, reply] of rows) expect(await ask(request), JSON.stringify(request)).toMatchObject(reply);
    expect(fake.calls.sendCommand[0]).toEqual({
      tabId: Number(targetId),
      method: 'Runtime.evaluate',
      params: { expression: '1' },
    });
    expect(fake.calls.focused).toEqual([1]);
    expect(fake.tabs.has(outside.id)).toBe(true);
  });

  it('drops messages without a numeric id and text that is not JSON', async () => {
    const { peer, ask } = await paired();
    peer.send('not json');
    peer.send(JSON.stringify({ id: 'x', method: 'Browser.close' }));
    expect(await ask({ method: 'Browser.close' })).toMatchObject({ result: {} });
    expect(peer.messages).toHaveLength(1);
  });

  it('makes a new group after the user closed it', async () => {
    const { fake, ask } = await paired();
    await ask({ method: 'Target.createTarget' });
    const first = fake.session.get('qvGroup') as number;
    fake.closeGroup(first);
    expect(await ask({ method: 'Target.getTargets' })).toMatchObject({ result: { targetInfos: [] } });
    await ask({ method: 'Target.createTarget' });
    expect(fake.session.get('qvGroup')).not.toBe(first);
  });
});

describe('the tab group is the boundary', () => {
  async function attachedTab() {
    const ctx = await paired();
    const created = await ctx.ask({ method: 'Target.createTarget' });
    const targetId = (created.result as { targetId: string }).targetId;
    await ctx.ask({ method: 'Target.attachToTarget', params: { targetId } });
    return { ...ctx, tab: Number(targetId), group: ctx.fake.session.get('qvGroup') as number };
  }

  it('a tab dragged out of the group is detached at once', async () => {
    const { fake, peer, tab, ask } = await attachedTab();
    fake.moveTab(tab, -1);
    const notice = await peer.next();
    expect(notice).toEqual({
      method: 'Target.detachedFromTarget',
      params: { sessionId: `tab-${tab}`, targetId: String(tab) },
    });
    expect(fake.calls.detach).toEqual([tab]);
    expect(await ask({ method: 'Runtime.evaluate', sessionId: `tab-${tab}` })).toMatchObject({
      error: { message: 'No debugger session on that tab.' },
    });
  });

  it('a request for an attached tab that left the group is refused and the tab released', async () => {
    const { fake, tab, ask } = await attachedTab();
    // Moved without the browser telling the extension yet.
    fake.tabs.get(tab)!.groupId = -1;
    expect(await ask({ method: 'Runtime.evaluate', sessionId: `tab-${tab}` })).toMatchObject({
      error: { message: NOT_IN_GROUP },
    });
    expect(fake.calls.detach).toEqual([tab]);
    expect(fake.calls.sendCommand).toEqual([]);
  });

  it('a tab the user cancelled stays off limits until it re-enters the group', async () => {
    const { fake, peer, tab, group, ask } = await attachedTab();
    fake.chrome.debugger.onDetach.fire({ tabId: tab }, 'canceled_by_user');
    expect(await peer.next()).toMatchObject({ method: 'Target.detachedFromTarget' });
    const attach = { method: 'Target.attachToTarget', params: { targetId: String(tab) } };
    expect(await ask(attach)).toMatchObject({ error: { message: USER_STOPPED } });
    fake.moveTab(tab, -1);
    fake.moveTab(tab, group);
    await new Promise((r) => setTimeout(r, 20));
    expect(await ask(attach)).toMatchObject({ result: { sessionId: `tab-${tab}` } });
  });

  it('relays debugger events of attached tabs only', async () => {
    const { fake, peer, tab, ask } = await attachedTab();
    const other = fake.addTab();
    fake.chrome.debugger.onEvent.fire({ tabId: other.id }, 'Page.loadEventFired', {});
    fake.chrome.debugger.onEvent.fire({ tabId: tab }, 'Page.loadEventFired', { timestamp: 1 });
    expect(await peer.next()).toEqual({
      method: 'Page.loadEventFired',
      params: { timestamp: 1 },
      sessionId: `tab-${tab}`,
    });
    // A closed tab is forgotten.
    fake.chrome.tabs.onRemoved.fire(tab);
    expect(await ask({ method: 'Runtime.evaluate', sessionId: `tab-${tab}` })).toMatchObject({
      error: { message: 'No debugger session on that tab.' },
    });
  });

  it('the end of the socket detaches every tab', async () => {
    const { fake, peer, tab } = await attachedTab();
    peer.socket.close();
    await waitFor(() => fake.calls.detach.includes(tab), 'the detach');
    expect(fake.calls.badge.at(-1)).toBe('');
  });

  it('the popup disconnects after detaching', async () => {
    const { fake, peer, tab } = await attachedTab();
    const answer = await new Promise((resolve) =>
      fake.chrome.runtime.onMessage.fire({ type: 'disconnect' }, {}, resolve),
    );
    expect(answer).toEqual({ ok: true });
    expect(fake.calls.detach).toEqual([tab]);
    await waitFor(() => peer.socket.readyState === peer.socket.CLOSED, 'the close');
  });
});
