// A loopback fake of the model providers: chat/completions, Responses, Anthropic Messages and Gemini
// generate-content, streamed (SSE) or whole, driven by a script of answers consumed one per request.
import { createServer } from 'node:http';
import { RENDERERS } from './render.mjs';

const GEMINI_PATH = /\/v1(?:beta|alpha)?\/models\/([^/:]+):(streamGenerateContent|generateContent)$/;

/** Which wire format a request path speaks, and whether the call is streamed. */
export function routeOf(path, body) {
  const gemini = GEMINI_PATH.exec(path);
  if (gemini) return { format: 'gemini', stream: gemini[2] === 'streamGenerateContent', model: decodeURIComponent(gemini[1]) };
  const model = typeof body?.model === 'string' ? body.model : 'fake-model';
  const stream = body?.stream === true;
  if (path.endsWith('/chat/completions')) return { format: 'openai', stream, model };
  if (path.endsWith('/responses')) return { format: 'responses', stream, model };
  if (path.endsWith('/messages')) return { format: 'claude', stream, model };
  return null;
}

const HTML_PAGE = '<!DOCTYPE html>\n<html><head><title>Welcome</title></head><body>Not an API</body></html>';

function writeEvents(res, events) {
  for (const e of events) res.write(`${e.event ? `event: ${e.event}\n` : ''}data: ${e.data}\n\n`);
}

/**
 * Starts the fake on 127.0.0.1 with a random port.
 *
 * Script items (one per request, in order; an empty script answers the turn {text: "ok"}):
 *   {turn}                       the turn rendered in the request's format (streamed when asked)
 *   {status, json}               a JSON answer with that status (error answers the repairs react to)
 *   {status?, text, contentType?} a raw text answer
 *   {html: true, status?}        a web page instead of an API answer
 *   {sse: [{event?, data}], status?, headers?}  raw server-sent events
 *   {stall: "head"}              never answers
 *   {stall: "body", turn, after} answers the head and the first `after` events, then goes silent
 *   {turn, perSecond}            the stream's events paced at that many a second (a model's token rate)
 *   {respond(request) => item}   decides from the request
 */
export async function startModelProvider(options = {}) {
  const script = [...(options.script ?? [])];
  const requests = [];
  const sockets = new Set();

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      if (url.pathname === '/__script' && req.method === 'POST') {
        script.push(...JSON.parse(raw));
        res.writeHead(204).end();
        return;
      }
      if (url.pathname === '/__requests') {
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(requests));
        return;
      }
      let body;
      try {
        body = raw ? JSON.parse(raw) : undefined;
      } catch {
        body = undefined;
      }
      const route = routeOf(url.pathname, body);
      const record = { method: req.method, path: url.pathname, query: url.search, headers: { ...req.headers }, body, raw, format: route?.format ?? null, stream: route?.stream ?? false };
      requests.push(record);
      let item = script.length ? script.shift() : { turn: { text: 'ok' } };
      if (typeof item.respond === 'function') item = item.respond(record);
      answer(res, route, item, record);
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  function answer(res, route, item, record) {
    if (item.stall === 'head') return;
    if (item.html) {
      res.writeHead(item.status ?? 200, { 'content-type': 'text/html; charset=utf-8' }).end(HTML_PAGE);
      return;
    }
    if (item.json !== undefined) {
      res.writeHead(item.status ?? 200, { 'content-type': 'application/json', ...(item.headers ?? {}) }).end(JSON.stringify(item.json));
      return;
    }
    if (item.text !== undefined) {
      res.writeHead(item.status ?? 200, { 'content-type': item.contentType ?? 'text/plain', ...(item.headers ?? {}) }).end(item.text);
      return;
    }
    if (item.sse) {
      res.writeHead(item.status ?? 200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', ...(item.headers ?? {}) });
      writeEvents(res, item.sse);
      res.end();
      return;
    }
    if (!route) {
      res.writeHead(404, { 'content-type': 'application/json' }).end(JSON.stringify({ error: { message: 'Not Found' } }));
      return;
    }
    const render = RENDERERS[route.format];
    const turn = item.turn ?? { text: 'ok' };
    if (!route.stream) {
      res.writeHead(200, { 'content-type': 'application/json', ...(item.headers ?? {}) }).end(JSON.stringify(render.body(turn, route.model)));
      return;
    }
    const { events, done } = render.stream(turn, route.model);
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', ...(item.headers ?? {}) });
    if (item.stall === 'body') {
      writeEvents(res, events.slice(0, item.after ?? 0));
      return;
    }
    const all = [...events, ...done];
    // When the last byte went out (epoch ms), for measuring what the client does after it.
    const finish = () => res.end(() => { record.streamEndedAt = Date.now(); });
    if (!item.perSecond) {
      writeEvents(res, all);
      finish();
      return;
    }
    // Paced from the start time, so timer lateness does not slow the rate down.
    const started = Date.now();
    let sent = 0;
    const tick = () => {
      if (res.destroyed) return;
      const due = Math.min(all.length, Math.floor(((Date.now() - started) * item.perSecond) / 1000) + 1);
      writeEvents(res, all.slice(sent, due));
      sent = due;
      if (sent < all.length) setTimeout(tick, 5);
      else finish();
    };
    tick();
  }

  await new Promise((resolve) => server.listen(options.port ?? 0, '127.0.0.1', resolve));
  const { port } = server.address();
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    port,
    requests,
    enqueue(...items) {
      script.push(...items);
    },
    pending() {
      return script.length;
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// Run on its own: `node server.mjs [port]` prints the base URL; script it with POST /__script.
if (import.meta.url === `file://${process.argv[1]}`) {
  const provider = await startModelProvider({ port: Number(process.argv[2] ?? 0) });
  process.stdout.write(`${provider.url}\n`);
}
