// A loopback fake of a relay-style external model gateway (the open-source relay families):
// status, model list, pricing or ratio config, user groups, balance, consumption log, and chat in
// the four wire formats rendered by the fake model provider. No npm dependencies.
import { createServer } from 'node:http';
import { RENDERERS } from '../model-provider/render.mjs';

/**
 * Per-model behaviour (all optional):
 *   formats          wire formats the model answers (default ["openai"])
 *   tools, vision    false answers 400 when the request uses them (default true)
 *   reasoning        a reasoning text the model shows when asked to reason; absent: reasoning
 *                    parameters answer 400
 *   maxTokensParam   "max_completion_tokens" refuses max_tokens with a 400 naming the other one
 *   disabled         403 with a model-disabled text
 *   endpointTypes    supported_endpoint_types published in the pricing
 *   usage            {input, output, cacheRead, cacheWrite} of every answer
 *   upstreamCostUsd  added to the usage as upstream_cost_usd
 */
const DEFAULT_STATUS = { version: 'v0.9.0', system_name: 'New API', quota_per_unit: 500000, usd_exchange_rate: 7.3 };

function bearer(req) {
  const auth = req.headers.authorization ?? '';
  return auth.startsWith('Bearer ') ? auth.slice(7) : undefined;
}

function keyOf(req) {
  return bearer(req) ?? req.headers['x-api-key'] ?? req.headers['x-goog-api-key'];
}

function hasImage(body) {
  return JSON.stringify(body ?? {}).includes('image/png');
}

function asksReasoning(format, body) {
  if (!body) return false;
  if (format === 'openai') return body.reasoning_effort !== undefined;
  if (format === 'responses') return body.reasoning !== undefined;
  if (format === 'claude') return body.thinking !== undefined;
  return body.generationConfig?.thinkingConfig !== undefined;
}

function asksTools(format, body) {
  if (!body) return false;
  if (format === 'gemini') return Array.isArray(body.tools) && body.tools.length > 0;
  return Array.isArray(body.tools) && body.tools.length > 0 && !(format === 'claude' && body.tool_choice?.type === 'none');
}

export async function startRelayGateway(options = {}) {
  const state = {
    key: options.key ?? 'sk-relay-key',
    kind: options.kind ?? 'newapi',
    status: options.status ?? DEFAULT_STATUS,
    models: options.models ?? { 'gpt-5': {}, 'claude-sonnet-4-5': { formats: ['openai', 'claude'] } },
    pricing: options.pricing,
    groupRatio: options.groupRatio ?? { default: 1 },
    ratioConfig: options.ratioConfig,
    userGroups: options.userGroups,
    group: options.group ?? 'default',
    balance: options.balance,
    logs: [],
  };
  const requests = [];
  const routes = new Map();
  const sockets = new Set();
  let serial = 0;

  const json = (res, status, value, headers = {}) => {
    res.writeHead(status, { 'content-type': 'application/json', ...headers }).end(JSON.stringify(value));
  };
  const fail = (res, status, message) => json(res, status, { error: { message, type: 'relay_error' } });

  function defaultPricing() {
    return Object.entries(state.models).map(([id, entry]) => ({
      model_name: id,
      quota_type: entry.perCall !== undefined ? 1 : 0,
      model_ratio: entry.modelRatio ?? 1.5,
      completion_ratio: entry.completionRatio ?? 4,
      model_price: entry.perCall ?? 0,
      supported_endpoint_types: entry.endpointTypes ?? [],
      ...(entry.billingExpr ? { billing_mode: 'tiered_expr', billing_expr: entry.billingExpr } : {}),
    }));
  }

  function chat(req, res, format, model, body, stream) {
    const entry = state.models[model];
    if (model === '__quorvik_group_probe__') return fail(res, 503, `分组 ${state.group} 下模型 __quorvik_group_probe__ 无可用渠道`);
    if (!entry) return fail(res, 404, `model_not_found: ${model}`);
    if (entry.disabled) return fail(res, 403, `no access to the model ${model} with this token`);
    const formats = entry.formats ?? ['openai'];
    if (!formats.includes(format)) return fail(res, 400, `model ${model} does not support the ${format} format`);
    if (format === 'openai' && entry.maxTokensParam === 'max_completion_tokens' && body?.max_tokens !== undefined) {
      return fail(res, 400, "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.");
    }
    const tools = asksTools(format, body);
    if (tools && entry.tools === false) return fail(res, 400, 'tools are not supported by this model');
    if (hasImage(body) && entry.vision === false) return fail(res, 400, 'image input is not supported by this model');
    const reasoning = asksReasoning(format, body);
    if (reasoning && !entry.reasoning) return fail(res, 400, 'reasoning parameters are not supported by this model');
    const requestId = `relay-req-${++serial}`;
    const usage = entry.usage ?? { input: 12, output: 5 };
    const hasToolResult = JSON.stringify(body ?? {}).includes('function_call_output');
    const turn = {
      text: 'ok',
      usage,
      ...(reasoning ? { reasoning: entry.reasoning } : {}),
      ...(tools && !hasToolResult ? { text: '', toolCalls: [{ id: 'call_relay_1', name: 'get_weather', args: { city: 'Shanghai' } }] } : {}),
    };
    state.logs.push({
      id: serial,
      type: 2,
      created_at: Math.floor(Date.now() / 1000),
      model_name: model,
      quota: entry.logQuota ?? 1000,
      prompt_tokens: (usage.input ?? 0) + (usage.cacheRead ?? 0),
      completion_tokens: usage.output ?? 0,
      request_id: requestId,
      other: JSON.stringify({ cache_tokens: usage.cacheRead ?? 0, group_ratio: 1 }),
    });
    const headers = { 'x-oneapi-request-id': requestId };
    const patch = (value) => {
      if (entry.upstreamCostUsd !== undefined && value && typeof value === 'object' && value.usage && typeof value.usage === 'object') {
        value.usage.upstream_cost_usd = entry.upstreamCostUsd;
      }
      return value;
    };
    const render = RENDERERS[format];
    if (!stream) return json(res, 200, patch(render.body(turn, model)), headers);
    const { events, done } = render.stream(turn, model);
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', ...headers });
    for (const e of [...events, ...done]) {
      let data = e.data;
      if (data !== '[DONE]') {
        try {
          data = JSON.stringify(patch(JSON.parse(data)));
        } catch {
          // not JSON: as rendered
        }
      }
      res.write(`${e.event ? `event: ${e.event}\n` : ''}data: ${data}\n\n`);
    }
    res.end();
  }

  function handle(req, res, url, body) {
    const custom = routes.get(`${req.method} ${url.pathname}`);
    if (custom) return custom(req, res, { url, body, json: (status, value, headers) => json(res, status, value, headers) });
    const path = url.pathname;
    if (path === '/api/status' && req.method === 'GET') {
      if (state.kind === 'plain') return fail(res, 404, 'Not Found');
      return json(res, 200, { success: true, message: '', data: state.status });
    }
    if (path === '/api/pricing' && req.method === 'GET') {
      if (state.kind === 'plain' || state.pricing === null) return fail(res, 404, 'Not Found');
      return json(res, 200, { success: true, data: state.pricing ?? defaultPricing(), group_ratio: state.groupRatio });
    }
    if (path === '/api/ratio_config' && req.method === 'GET') {
      if (!state.ratioConfig) return fail(res, 404, 'Not Found');
      return json(res, 200, { success: true, data: state.ratioConfig });
    }
    if (path === '/api/user/groups' && req.method === 'GET') {
      if (!state.userGroups) return fail(res, 404, 'Not Found');
      return json(res, 200, { success: true, data: state.userGroups });
    }
    // Everything below needs the key.
    if (keyOf(req) !== state.key) return fail(res, 401, 'invalid token: the key was not accepted');
    if (path === '/api/log/token' && req.method === 'GET') return json(res, 200, { success: true, data: state.logs });
    if (path === '/v1/models' && req.method === 'GET') {
      return json(res, 200, { object: 'list', data: Object.keys(state.models).map((id) => ({ id, object: 'model', owned_by: 'relay' })) });
    }
    if (path === '/v1/dashboard/billing/subscription') {
      if (!state.balance) return fail(res, 404, 'Not Found');
      return json(res, 200, { object: 'billing_subscription', hard_limit_usd: state.balance.hardLimit });
    }
    if (path === '/v1/dashboard/billing/usage') {
      if (!state.balance) return fail(res, 404, 'Not Found');
      return json(res, 200, { object: 'list', total_usage: state.balance.totalUsage ?? 0 });
    }
    if (req.method === 'POST' && path === '/v1/chat/completions') return chat(req, res, 'openai', body?.model, body, body?.stream === true);
    if (req.method === 'POST' && path === '/v1/responses') return chat(req, res, 'responses', body?.model, body, body?.stream === true);
    if (req.method === 'POST' && path === '/v1/messages') return chat(req, res, 'claude', body?.model, body, body?.stream === true);
    const gemini = /^\/v1beta\/models\/([^/:]+):(generateContent|streamGenerateContent)$/.exec(path);
    if (req.method === 'POST' && gemini) return chat(req, res, 'gemini', decodeURIComponent(gemini[1]), body, gemini[2] === 'streamGenerateContent');
    return fail(res, 404, 'Not Found');
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      let body;
      try {
        body = raw ? JSON.parse(raw) : undefined;
      } catch {
        body = undefined;
      }
      requests.push({ method: req.method, path: url.pathname, query: url.search, headers: { ...req.headers }, body });
      handle(req, res, url, body);
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(options.port ?? 0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    state,
    requests,
    /** Answers method + path with a handler (req, res, {url, body, json}) instead of the built-in route. */
    addRoute(method, path, handler) {
      routes.set(`${method} ${path}`, handler);
    },
    /** Requests other than the keyless discovery endpoints, i.e. those that reach "upstream". */
    upstreamRequests() {
      return requests.filter((r) => r.path.startsWith('/v1'));
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const relay = await startRelayGateway({ port: Number(process.argv[2] ?? 0) });
  process.stdout.write(`${relay.url} key ${relay.state.key}\n`);
}
