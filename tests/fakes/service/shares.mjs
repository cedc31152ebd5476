// Shares of the fake service: records kept in memory, created by signed-in users and opened by
// anyone through their public id. Mounted by server.mjs; the routes are relative to "/api".
import { randomInt } from 'node:crypto';

export const SHARE_KINDS = ['skill', 'mcp', 'conversation', 'achievement', 'invite', 'agent', 'board'];
export const SHARE_EVENTS = ['view', 'install', 'copy'];
/** The code of an unknown or deleted share. */
export const SHARE_GONE = -35;

const ID_ALPHABET = '23456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';
const ID_PATTERN = /^[2-9a-zA-Z]{6,16}$/;
const PUBLIC_PATH = /^\/share\/quorvik\/([^/]+)$/;
const EVENT_PATH = /^\/share\/quorvik\/([^/]+)\/event$/;

const text = (v) => (typeof v === 'string' ? v : '');
const same = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/**
 * `deps`: {ok, fail, requireUser, sessionUid, clock}. Answers the records (`shares`, oldest
 * first), `addShare` for tests, the exact routes (`routes`, keyed "METHOD /path") and
 * `match(method, path)` for the routes that carry the share id in their path.
 */
export function createShares({ ok, fail, requireUser, sessionUid, clock }) {
  const shares = [];
  let seq = 0;

  const find = (id) => shares.find((s) => s.id === id);

  function newId() {
    for (;;) {
      let id = '';
      for (let i = 0; i < 8; i++) id += ID_ALPHABET[randomInt(ID_ALPHABET.length)];
      if (!find(id)) return id;
    }
  }

  const visitorsOf = (share) => new Set(share.events.filter((e) => e.event === 'view' && e.vid).map((e) => e.vid)).size;

  /** What the owner's list and a create answer show of a share. */
  const rowOf = (share) => ({
    id: share.id,
    kind: share.kind,
    title: share.title,
    summary: share.summary,
    author_name: share.author_name,
    views: share.views,
    visitors: visitorsOf(share),
    created_at: share.createdAt,
  });

  /** Adds a share as if `uid` (default none: a stranger's share) had created it. */
  function addShare(fields) {
    if (!SHARE_KINDS.includes(fields.kind)) throw new Error(`unknown share kind ${fields.kind}`);
    if (fields.id !== undefined && (!ID_PATTERN.test(fields.id) || find(fields.id))) throw new Error(`bad or taken share id ${fields.id}`);
    const share = {
      id: fields.id ?? newId(),
      uid: fields.uid ?? null,
      kind: fields.kind,
      title: text(fields.title),
      summary: text(fields.summary),
      author_name: text(fields.author_name),
      payload: fields.payload ?? null,
      body: fields.body ?? null,
      views: fields.views ?? 0,
      events: [],
      createdAt: clock(),
    };
    shares.push(share);
    return share;
  }

  const routes = {
    'POST /user/quorvik/share/create': (ctx) => {
      const account = requireUser(ctx.req, ctx.res);
      if (!account) return;
      const body = ctx.body;
      if (!body || typeof body !== 'object' || !SHARE_KINDS.includes(body.kind)) return fail(ctx.res, -2, '参数校验错误');
      for (const field of ['title', 'summary', 'author_name'])
        if (body[field] !== undefined && typeof body[field] !== 'string') return fail(ctx.res, -2, '参数校验错误');
      // The same content shared again by the same account is the same share; only a new
      // author name is taken over.
      const existing = shares.find(
        (s) => s.uid === account.uid && s.kind === body.kind && s.title === text(body.title) && same(s.payload, body.payload),
      );
      if (existing) {
        if (body.author_name !== undefined) existing.author_name = body.author_name;
        existing.body = body;
        return ok(ctx.res, { ...rowOf(existing), reused: true });
      }
      const share = addShare({
        uid: account.uid,
        kind: body.kind,
        title: body.title,
        summary: body.summary,
        author_name: body.author_name,
        payload: body.payload,
        body,
      });
      ok(ctx.res, rowOf(share));
    },
    'GET /user/quorvik/share/list': (ctx) => {
      const account = requireUser(ctx.req, ctx.res);
      if (!account) return;
      const current = Number(ctx.query.get('current') ?? 0);
      const pageSize = Number(ctx.query.get('pageSize') ?? 50);
      if (!Number.isInteger(current) || current < 0 || !Number.isInteger(pageSize) || pageSize < 1)
        return fail(ctx.res, -2, '参数校验错误');
      const mine = shares.filter((s) => s.uid === account.uid).reverse();
      ok(ctx.res, { list: mine.slice(current * pageSize, (current + 1) * pageSize).map(rowOf), total: mine.length });
    },
    'POST /user/quorvik/share/delete': (ctx) => {
      const account = requireUser(ctx.req, ctx.res);
      if (!account) return;
      // Someone else's share is as unknown as a missing one.
      const index = shares.findIndex((s) => s.id === ctx.body?.id && s.uid === account.uid);
      if (index < 0) return fail(ctx.res, SHARE_GONE, '分享不存在或已删除');
      shares.splice(index, 1);
      ok(ctx.res, null);
    },
    'GET /user/quorvik/share/summary': (ctx) => {
      const account = requireUser(ctx.req, ctx.res);
      if (!account) return;
      const since = Number(ctx.query.get('since') ?? 0);
      if (!Number.isFinite(since)) return fail(ctx.res, -2, '参数校验错误');
      const mine = shares.filter((s) => s.uid === account.uid);
      const events = mine.flatMap((s) => s.events.map((e) => ({ ...e, share: s })));
      const fresh = events.filter((e) => e.seq > since);
      const perShare = new Map();
      for (const e of fresh) perShare.set(e.share, (perShare.get(e.share) ?? 0) + 1);
      const top = [...perShare.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
      ok(ctx.res, {
        latest_id: events.reduce((m, e) => Math.max(m, e.seq), 0),
        unseen: {
          count: fresh.length,
          views: fresh.filter((e) => e.event === 'view').length,
          actions: fresh.filter((e) => e.event !== 'view').length,
          registers: 0,
          ...(top ? { top_title: top.title } : {}),
        },
        totals: {
          shares: mine.length,
          views: mine.reduce((n, s) => n + s.views, 0),
          visitors: mine.reduce((n, s) => n + visitorsOf(s), 0),
          registers: 0,
        },
      });
    },
  };

  function publicShare(ctx, id) {
    const share = find(id);
    if (!share) return fail(ctx.res, SHARE_GONE, '分享不存在或已删除');
    const uid = sessionUid(ctx.req);
    ok(ctx.res, {
      ...rowOf(share),
      is_owner: uid !== undefined && uid === share.uid,
      payload: share.payload,
    });
  }

  function shareEvent(ctx, id) {
    const share = find(id);
    if (!share) return fail(ctx.res, SHARE_GONE, '分享不存在或已删除');
    const { event, vid, client } = ctx.body ?? {};
    if (!SHARE_EVENTS.includes(event)) return fail(ctx.res, -2, '参数校验错误');
    share.events.push({ event, vid: text(vid), client: text(client), at: clock(), seq: ++seq });
    if (event === 'view') share.views += 1;
    ok(ctx.res, null);
  }

  /** The handler for a path holding a share id, or undefined. */
  function match(method, path) {
    const decode = (m) => {
      try {
        return decodeURIComponent(m[1]);
      } catch {
        return m[1];
      }
    };
    let m;
    if (method === 'GET' && (m = PUBLIC_PATH.exec(path))) return (ctx) => publicShare(ctx, decode(m));
    if (method === 'POST' && (m = EVENT_PATH.exec(path))) return (ctx) => shareEvent(ctx, decode(m));
    return undefined;
  }

  return { shares, addShare, routes, match };
}
