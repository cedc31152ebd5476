// A loopback fake of the remote-control relay. It lives on the fake service's own origin (the only
// WebSocket origin the app admits under --service-origin): the service endpoints for tickets,
// end-to-end keys, presence, the device list and push, two relay nodes ("origin", unsealed, and a
// sealing node) and the fallback endpoint that takes the device token. It pairs an executor with a
// controller of the same account and forwards conversation frames byte for byte; it never opens a
// sealed payload.
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { startFakeService } from '../service/server.mjs';

const SEALED_PREFIXES = ['rpc.', 'turn.', 'draft.', 'approval.', 'question.', 'event.'];
const NOT_ENABLED_MSG = '中继服务未启用';
const DEFAULT_MAX_FRAME = 1_048_576;

function isConversationType(type) {
  return SEALED_PREFIXES.some((prefix) => type.startsWith(prefix));
}

function token(prefix) {
  return `${prefix}${randomBytes(18).toString('base64url')}`;
}

/**
 * Attaches the relay to a fake service (tests/fakes/service). Answers the relay's handle; the
 * service keeps running after `detach()`.
 */
export function attachFakeRelay(service, options = {}) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
  const wsBase = service.url.replace(/^http/, 'ws');
  const state = {
    /** "ok", "not-enabled" (a -1 answer whose message says the relay is not enabled), "not-found" (HTTP 404), "rate-limited" (HTTP 429) or "busy" (code -10). */
    ticketAnswer: 'ok',
    ticketTtlSeconds: options.ticketTtlSeconds ?? 3600,
    heartbeatSeconds: options.heartbeatSeconds ?? 60,
    minAppVersion: options.minAppVersion ?? '',
    /** Node ids listed in tickets, in order. "origin" is unsealed; every other id seals. */
    nodes: options.nodes ?? ['origin', 'sealed-1'],
    /** `RelayLimits` overrides sent in "auth.ok" (omitted when null). */
    limits: options.limits ?? null,
    /** Adds the controller's ticket device id to "peer.online" for the executor. */
    peerOnlineDeviceId: false,
    /** Push-send answers 401 to calls without a valid runtime token in "Authorization". */
    pushRequiresBearer: false,
    authTimeoutMs: options.authTimeoutMs ?? 5000,
  };
  const tickets = new Map(); // ticket -> {uid, deviceId, role, expiresAt}
  const keys = new Map(); // uid -> [{kid, key}]
  const presence = new Map(); // `${uid}/${deviceId}` -> {uid, deviceId, relayId, deviceInfo, appVersion, online, at}
  const beats = [];
  const pushes = [];
  const traffic = [];
  const connections = new Set();
  const stalled = new Set(); // node ids ('*' = all) that answer nothing
  const refused = new Set(); // node ids whose upgrades are refused
  const pairs = new Map(); // controller conn -> executor device key `${uid}/${deviceId}`
  const waiters = [];

  // --- Service endpoints (paths relative to "/api"). ------------------------------------------
  function account(ctx, helpers) {
    const uid = helpers.sessionUid(ctx.req);
    if (uid === undefined || !helpers.userByUid(uid)) {
      helpers.fail(ctx.res, -4, '尚未登陆', 200);
      return undefined;
    }
    return uid;
  }

  function currentKey(uid) {
    if (!keys.has(uid)) keys.set(uid, [{ kid: `k${randomBytes(3).toString('hex')}`, key: randomBytes(32) }]);
    const list = keys.get(uid);
    return list[list.length - 1];
  }

  function nodeUrl(id) {
    return `${wsBase}/relay/node/${encodeURIComponent(id)}`;
  }

  service.addRoute('POST', '/user/relay/ticket', (ctx, helpers) => {
    switch (state.ticketAnswer) {
      case 'not-enabled':
        return helpers.fail(ctx.res, -1, NOT_ENABLED_MSG);
      case 'not-found':
        return helpers.fail(ctx.res, -3, '访问的接口不存在', 404);
      case 'rate-limited':
        return helpers.fail(ctx.res, -1, 'Too Many Requests', 429);
      case 'busy':
        return helpers.fail(ctx.res, -10, '您的请求太多，请稍候重试');
      default:
        break;
    }
    const uid = account(ctx, helpers);
    if (uid === undefined) return;
    const { device_id: deviceId, role } = ctx.body ?? {};
    if (typeof deviceId !== 'string' || !deviceId || (role !== 'executor' && role !== 'controller')) {
      return helpers.fail(ctx.res, -2, '参数校验错误');
    }
    const ticket = token('rt-');
    tickets.set(ticket, { uid, deviceId, role, expiresAt: helpers.now() + state.ticketTtlSeconds * 1000 });
    helpers.ok(ctx.res, {
      ticket,
      expires_in: state.ticketTtlSeconds,
      nodes: state.nodes.map((id) => ({ id, url: nodeUrl(id) })),
      heartbeat_interval: state.heartbeatSeconds,
      min_app_version: state.minAppVersion,
    });
  });

  service.addRoute('GET', '/user/relay/e2e-key', (ctx, helpers) => {
    if (state.ticketAnswer === 'not-enabled') return helpers.fail(ctx.res, -1, NOT_ENABLED_MSG);
    const uid = account(ctx, helpers);
    if (uid === undefined) return;
    const { kid, key } = currentKey(uid);
    helpers.ok(ctx.res, { kid, key: key.toString('base64') });
  });

  service.addRoute('POST', '/user/relay/presence', (ctx, helpers) => {
    const uid = account(ctx, helpers);
    if (uid === undefined) return;
    const body = ctx.body ?? {};
    if (typeof body.device_id !== 'string' || !body.device_id) return helpers.fail(ctx.res, -2, '参数校验错误');
    beats.push({ uid, ...body, at: helpers.now() });
    const id = `${uid}/${body.device_id}`;
    if (body.offline === true) {
      const entry = presence.get(id);
      if (entry) entry.online = false;
    } else {
      presence.set(id, {
        uid,
        deviceId: body.device_id,
        relayId: body.relay_id ?? '',
        deviceInfo: body.device_info ?? null,
        appVersion: body.app_version ?? '',
        online: true,
        at: helpers.now(),
      });
    }
    helpers.ok(ctx.res, { ok: true });
  });

  service.addRoute('GET', '/user/relay/devices', (ctx, helpers) => {
    const uid = account(ctx, helpers);
    if (uid === undefined) return;
    helpers.ok(ctx.res, devicesOf(uid));
  });

  service.addRoute('POST', '/user/push/send', (ctx, helpers) => {
    const bearer = helpers.bearer(ctx.req);
    const runtime = bearer ? helpers.runtimeTokens.get(bearer) : undefined;
    const uid = runtime && runtime.expiresAt > helpers.now() ? runtime.uid : helpers.sessionUid(ctx.req);
    if (uid === undefined || (state.pushRequiresBearer && !runtime)) return helpers.fail(ctx.res, -4, '尚未登陆', 401);
    pushes.push({ uid, authorization: ctx.req.headers.authorization ?? null, body: ctx.body ?? null, raw: ctx.raw });
    helpers.ok(ctx.res, null);
  });

  function devicesOf(uid) {
    const out = new Map();
    for (const entry of presence.values()) {
      if (entry.uid !== uid) continue;
      out.set(entry.deviceId, { ...(entry.deviceInfo ?? {}), deviceId: entry.deviceId, relayId: entry.relayId, online: false });
    }
    for (const conn of connections) {
      if (conn.role !== 'executor' || conn.uid !== uid) continue;
      out.set(conn.deviceId, { ...(conn.device ?? {}), deviceId: conn.deviceId, relayId: conn.node, online: true });
    }
    return [...out.values()];
  }

  // --- WebSocket side. ------------------------------------------------------------------------
  function nodeOf(pathname) {
    if (pathname === '/api/relay/connect' || pathname === '/relay/connect') return { node: '', fallback: true };
    const match = /^\/relay\/node\/([^/]+)$/.exec(pathname);
    return match ? { node: decodeURIComponent(match[1]), fallback: false } : undefined;
  }

  const offUpgrade = service.onUpgrade((req, socket, head) => {
    const target = nodeOf(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    if (!target) return false;
    if (refused.has(target.node) || refused.has('*')) {
      socket.destroy();
      return true;
    }
    wss.handleUpgrade(req, socket, head, (ws) => accept(ws, target));
    return true;
  });

  function sendFrame(conn, frame) {
    if (conn.ws.readyState !== conn.ws.OPEN) return;
    conn.ws.send(JSON.stringify({ v: 1, ...frame }));
  }

  function sendError(conn, code, message, replyTo) {
    const payload = { code, message };
    if (replyTo) payload.replyTo = replyTo;
    sendFrame(conn, { type: 'error', payload });
  }

  function isStalled(conn) {
    return stalled.has('*') || stalled.has(conn.node || 'fallback');
  }

  function executorOf(key) {
    for (const conn of connections) if (conn.role === 'executor' && conn.authed && `${conn.uid}/${conn.deviceId}` === key) return conn;
    return undefined;
  }

  function controllersOf(key) {
    return [...pairs].filter(([, target]) => target === key).map(([controller]) => controller);
  }

  // Nodes do not talk to each other: a pairing carries frames only while both ends share a node.
  function sameNode(a, b) {
    return a.node === b.node && a.fallback === b.fallback;
  }

  function notifyPresence(executor, online) {
    for (const conn of connections) {
      if (conn.role !== 'controller' || !conn.authed || conn.uid !== executor.uid) continue;
      sendFrame(conn, { type: 'device.presence', payload: { deviceId: executor.deviceId, online, name: executor.device?.name ?? '' } });
    }
  }

  function peerOnlineFor(executor, controller) {
    const payload = state.peerOnlineDeviceId ? { deviceId: controller.deviceId } : {};
    sendFrame(executor, { type: 'peer.online', payload });
  }

  function accept(ws, target) {
    const conn = { ws, node: target.node, fallback: target.fallback, authed: false, role: '', uid: undefined, deviceId: '', device: null, maxFrame: DEFAULT_MAX_FRAME, id: token('c-') };
    connections.add(conn);
    const authTimer = setTimeout(() => {
      if (conn.authed) return;
      sendError(conn, 'AUTH_TIMEOUT', 'no auth frame in time');
      ws.close(4001, 'auth timeout');
    }, state.authTimeoutMs);
    ws.on('message', (data, isBinary) => {
      const text = isBinary ? '' : data.toString('utf8');
      if (isStalled(conn)) return;
      handle(conn, text);
    });
    ws.on('close', () => {
      clearTimeout(authTimer);
      connections.delete(conn);
      closed(conn);
    });
    ws.on('error', () => undefined);
    settle();
  }

  function authenticate(conn, payload) {
    const given = typeof payload?.token === 'string' ? payload.token : '';
    const role = payload?.role;
    if (role !== 'executor' && role !== 'controller') return sendError(conn, 'AUTH_FAILED', 'unknown role');
    let identity;
    if (conn.fallback) {
      const runtime = service.runtimeTokens.get(given);
      if (runtime && runtime.expiresAt > service.now()) identity = { uid: runtime.uid, deviceId: runtime.deviceId };
    } else {
      const ticket = tickets.get(given);
      if (ticket && ticket.expiresAt <= service.now()) {
        sendError(conn, 'TOKEN_EXPIRED', 'relay ticket expired');
        conn.ws.close(4001, 'ticket expired');
        return;
      }
      if (ticket) identity = { uid: ticket.uid, deviceId: ticket.deviceId };
    }
    if (!identity) {
      sendError(conn, 'AUTH_FAILED', 'invalid token');
      conn.ws.close(4001, 'auth failed');
      return;
    }
    Object.assign(conn, identity, { role, authed: true });
    if (role === 'executor') {
      conn.device = payload.device && typeof payload.device === 'object' ? payload.device : null;
      const key = `${conn.uid}/${conn.deviceId}`;
      for (const other of connections) {
        if (other !== conn && other.role === 'executor' && `${other.uid}/${other.deviceId}` === key) {
          sendError(other, 'DEVICE_REPLACED', 'this device connected again');
          other.replaced = true;
          other.ws.close(4002, 'device replaced');
        }
      }
    }
    const limits = state.limits ?? undefined;
    if (limits) conn.maxFrame = limits.maxFrameBytes > 0 ? limits.maxFrameBytes : DEFAULT_MAX_FRAME;
    sendFrame(conn, { type: 'auth.ok', payload: limits ? { limits } : {} });
    if (role === 'executor') {
      notifyPresence(conn, true);
      const key = `${conn.uid}/${conn.deviceId}`;
      // A pairing survives the executor's reconnect.
      for (const controller of controllersOf(key)) {
        if (!sameNode(conn, controller)) continue;
        peerOnlineFor(conn, controller);
        sendFrame(controller, { type: 'peer.online', payload: { deviceId: conn.deviceId } });
      }
    }
  }

  function handle(conn, text) {
    let frame;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (!frame || typeof frame !== 'object' || frame.v !== 1 || typeof frame.type !== 'string' || !frame.type) return;
    const id = typeof frame.id === 'string' ? frame.id : undefined;
    traffic.push({ node: conn.node, fallback: conn.fallback, role: conn.role, type: frame.type, cid: frame.cid, text });
    if (!conn.authed) {
      if (frame.type === 'auth') return authenticate(conn, frame.payload);
      sendError(conn, 'AUTH_FAILED', 'authenticate first', id);
      return;
    }
    if (Buffer.byteLength(text) > conn.maxFrame) return sendError(conn, 'FRAME_TOO_LARGE', 'frame exceeds maxFrameBytes', id);
    switch (frame.type) {
      case 'ping':
        return sendFrame(conn, { type: 'pong', id, payload: {} });
      case 'device.list':
        if (conn.role !== 'controller') return sendError(conn, 'PROTO_MISMATCH', 'controllers only', id);
        return sendFrame(conn, { type: 'device.list', id, payload: { devices: devicesOf(conn.uid) } });
      case 'attach':
        return attach(conn, frame, id);
      case 'detach':
        return detach(conn);
      default:
        break;
    }
    if (!isConversationType(frame.type)) return sendError(conn, 'PROTO_MISMATCH', `unknown frame type ${frame.type}`, id);
    if (conn.role === 'controller') {
      const key = pairs.get(conn);
      if (!key) return sendError(conn, 'NOT_ATTACHED', 'attach to a device first', id);
      const executor = executorOf(key);
      if (!executor || !sameNode(conn, executor)) return sendError(conn, 'PEER_OFFLINE', 'the device is offline', id);
      executor.ws.send(text);
      return;
    }
    for (const controller of controllersOf(`${conn.uid}/${conn.deviceId}`)) if (sameNode(conn, controller)) controller.ws.send(text);
  }

  function attach(conn, frame, id) {
    if (conn.role !== 'controller') return sendError(conn, 'PROTO_MISMATCH', 'controllers only', id);
    const deviceId = typeof frame.payload?.deviceId === 'string' ? frame.payload.deviceId : '';
    const key = `${conn.uid}/${deviceId}`;
    const executor = executorOf(key);
    if (!executor) return sendError(conn, 'PEER_OFFLINE', 'the device is offline', id);
    if (executor.node !== conn.node || executor.fallback !== conn.fallback) {
      return sendError(conn, 'PEER_OFFLINE', `the device is connected to another relay node (${executor.node || 'fallback'})`, id);
    }
    for (const other of controllersOf(key)) {
      if (other === conn) continue;
      pairs.delete(other);
      sendError(other, 'ATTACH_REPLACED', 'another controller attached to this device');
    }
    pairs.set(conn, key);
    sendFrame(conn, { type: 'attach', id, payload: { device: { ...(executor.device ?? {}), deviceId, online: true } } });
    peerOnlineFor(executor, conn);
  }

  function detach(conn) {
    const key = pairs.get(conn);
    if (!key) return;
    pairs.delete(conn);
    const executor = executorOf(key);
    if (executor) sendFrame(executor, { type: 'peer.offline', payload: {} });
  }

  function closed(conn) {
    if (!conn.authed) return;
    if (conn.role === 'controller') return detach(conn);
    const key = `${conn.uid}/${conn.deviceId}`;
    if (conn.replaced || executorOf(key)) return;
    notifyPresence(conn, false);
    for (const controller of controllersOf(key)) sendFrame(controller, { type: 'peer.offline', payload: { deviceId: conn.deviceId } });
  }

  function settle() {
    for (let i = waiters.length - 1; i >= 0; i--) {
      const waiter = waiters[i];
      if (waiter.predicate()) {
        waiters.splice(i, 1);
        clearTimeout(waiter.timer);
        waiter.resolve();
      }
    }
  }
  const poll = setInterval(settle, 20);
  poll.unref?.();

  return {
    state,
    tickets,
    beats,
    pushes,
    traffic,
    presence,
    /** The WebSocket address of a node id. */
    nodeUrl,
    /** The fallback endpoint under the service's API base. */
    fallbackUrl: `${wsBase}/api/relay/connect`,
    /** A ticket as the ticket call would issue it, without a signed-in session. */
    issueTicket({ uid, deviceId, role, ttlSeconds = state.ticketTtlSeconds }) {
      const ticket = token('rt-');
      tickets.set(ticket, { uid, deviceId, role, expiresAt: service.now() + ttlSeconds * 1000 });
      return ticket;
    },
    /** The account's end-to-end keys, newest last. */
    keysOf(uid) {
      currentKey(uid);
      return keys.get(uid).map((entry) => ({ kid: entry.kid, key: Buffer.from(entry.key) }));
    },
    /** A new current key for the account; earlier ones stay listed. */
    rotateKey(uid) {
      currentKey(uid);
      const entry = { kid: `k${randomBytes(3).toString('hex')}`, key: randomBytes(32) };
      keys.get(uid).push(entry);
      return { kid: entry.kid, key: Buffer.from(entry.key) };
    },
    connections() {
      return [...connections].map((c) => ({ id: c.id, node: c.node, fallback: c.fallback, authed: c.authed, role: c.role, uid: c.uid, deviceId: c.deviceId, paired: pairs.get(c) ?? null }));
    },
    /** Stops answering anything on a node ('fallback' for the fallback endpoint, '*' for all). */
    stall(node = '*', on = true) {
      if (on) stalled.add(node);
      else stalled.delete(node);
    },
    /** Refuses new connections to a node ('*' for all) until called with false. */
    refuse(node = '*', on = true) {
      if (on) refused.add(node);
      else refused.delete(node);
    },
    /** Drops every open connection on a node ('*' for all) without a closing handshake. */
    drop(node = '*') {
      for (const conn of connections) if (node === '*' || conn.node === node || (node === 'fallback' && conn.fallback)) conn.ws.terminate();
    },
    /** Sends a frame to every authenticated connection matching the filter. */
    inject(filter, frame) {
      for (const conn of connections) if (conn.authed && filter({ role: conn.role, node: conn.node, deviceId: conn.deviceId, uid: conn.uid })) sendFrame(conn, frame);
    },
    /** Resolves once `predicate()` holds (checked on every connection and every 20 ms). */
    waitFor(predicate, timeoutMs = 5000) {
      if (predicate()) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const waiter = { predicate, resolve, timer: setTimeout(() => reject(new Error('relay fake: condition not reached in time')), timeoutMs) };
        waiters.push(waiter);
      });
    },
    async detach() {
      clearInterval(poll);
      offUpgrade();
      for (const conn of connections) conn.ws.terminate();
      await new Promise((resolve) => wss.close(() => resolve()));
    },
  };
}

/** A fake service with the relay attached; `close()` ends both. */
export async function startFakeRelay(options = {}) {
  const service = await startFakeService(options.service ?? {});
  const relay = attachFakeRelay(service, options);
  return {
    service,
    relay,
    async close() {
      await relay.detach();
      await service.close();
    },
  };
}

// Run on its own: `node server.mjs [port]` prints the service origin (nodes under /relay/node/).
if (import.meta.url === `file://${process.argv[1]}`) {
  const { service } = await startFakeRelay({ service: { port: Number(process.argv[2] ?? 0) } });
  process.stdout.write(`${service.url}\n`);
}
