import type { IncomingMessage, ServerResponse } from 'node:http';
import { startFakeService } from '../../../../tests/fakes/service/server.mjs';
import { ApiClient, webAdapter } from '../../model/service/client';
import { sendWithRetry } from '../../model/transport';
import { modelTransportConfig } from '../../model/transportConfig';
import { NO_GATEWAYS } from '../../model/testing/noGateways';
import { createSubagentRunner } from '../loop/subagents';
import { SubagentRegistry } from '../loop/subagentRegistry';
import { ScriptedModel, makeKit, makeWorkspace } from '../testing/harness';
import type { ModelCapability } from '../../model';
import type { AssistantDraft, TurnSettings } from '../turn';
import { reviewAction, takeVerdicts } from './guardian';
import { runTurn, type LocalAgentBinding, type TurnRequest } from './turnEngine';
import { resolveAgentChannel } from './turnEngineLocal';
import { turnErrorText } from './turnErrorText';
import { parseUserContent } from './userContent';

type Fake = Awaited<ReturnType<typeof startFakeService>>;
type Ctx = { req: IncomingMessage; res: ServerResponse; body: Record<string, unknown> | undefined };

let fake: Fake;
let api: ApiClient;

beforeEach(async () => {
  fake = await startFakeService();
  api = new ApiClient({ adapter: webAdapter(fake.apiBase) });
});
afterEach(async () => {
  await fake.close();
});

function sse(events: [string | null, unknown][]): string {
  return events
    .map(
      ([name, data]) =>
        `${name ? `event: ${name}\n` : ''}data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`,
    )
    .join('');
}

function stream(events: [string | null, unknown][]) {
  return (ctx: Ctx) => {
    ctx.res.writeHead(200, { 'content-type': 'text/event-stream' });
    ctx.res.end(sse(events));
  };
}

function envelope(data: unknown) {
  return (ctx: Ctx) => {
    ctx.res.writeHead(200, { 'content-type': 'application/json' });
    ctx.res.end(JSON.stringify({ code: 0, msg: 'ok', sn: '1', data }));
  };
}

/** Routes the two web-search calls of one path by their body flags. */
function websearch(extract: unknown, fetched: unknown) {
  fake.addRoute('POST', '/session/websearch', (ctx: Ctx) => envelope(ctx.body?.extract_only ? extract : fetched)(ctx));
}

function request(
  over: Partial<TurnRequest> = {},
  settings: Partial<TurnSettings> = {},
): TurnRequest & { drafts: AssistantDraft[] } {
  const drafts: AssistantDraft[] = [];
  return {
    api,
    sessionId: 's1',
    settings: { model: 'gpt-fake', ...settings },
    question: 'What is new in Rust?',
    localRuntime: false,
    onUpdate: (d) => drafts.push(d),
    drafts,
    ...over,
  };
}

const CHAT_ANSWER: [string, unknown][] = [
  ['meta', { format: 'openai' }],
  ['text', { delta: 'Answer ' }],
  ['text', { delta: 'text.' }],
  ['usage', { total_tokens: 12 }],
  ['done', { finish_reason: 'stop' }],
];

describe('turnErrorText', () => {
  test.each([
    [
      -34,
      undefined,
      'The content contains sensitive words and was blocked by the safety policy. Rephrase it and try again.',
    ],
    [
      -34,
      'word',
      'The content contains sensitive words and was blocked by the safety policy. Rephrase it and try again. (word)',
    ],
    [-14, 'ignored', 'Not enough credits. Top up or check in, then try again.'],
    [-10, undefined, 'Too many requests: rate limit hit (10 per minute per endpoint). Please wait and retry.'],
    [-27, undefined, "This model's rate limit (RPM) was exceeded. Wait a moment or switch models."],
    [-19, undefined, 'The conversation is too long. Start a new session to continue.'],
    [-4, undefined, 'Your sign-in has expired. Please sign in again.'],
    [-38, undefined, 'This model is not in the current model group. Switch groups or pick another model.'],
    [-99, 'server said no', 'server said no'],
    [-99, undefined, 'Request failed (error code -99)'],
  ])('code %i with detail %j', (code, detail, text) => {
    expect(turnErrorText(code, detail)).toBe(text);
  });
});

describe('routes', () => {
  test.each([
    [true, false, 'local'],
    [true, true, 'local'],
    [false, true, 'server'],
    [false, false, 'direct'],
  ])('resolveAgentChannel with a local runtime %s and search %s → %s', (local, searchOn, expected) => {
    expect(resolveAgentChannel({ searchOn }, local)).toBe(expected);
  });
});

describe('the server agent', () => {
  test('streams meta … done into the draft: think block, tool markers, sources once, summary and usage', async () => {
    fake.addRoute(
      'POST',
      '/session/agent',
      stream([
        ['meta', { turn_id: 't1', format: 'openai', model: 'gpt-fake' }],
        ['step', { step: 1, max_steps: 'many' }],
        ['thinking', { delta: 'Let me search.' }],
        ['tool_call', { step: 1, id: 'c1', name: 'search_web', args: { query: 'rust "news"\nnow' } }],
        ['tool_result', { step: 1, id: '', name: 'search_web', ok: true }],
        [
          'tool_result',
          {
            step: 1,
            id: 'c1',
            name: 'search_web',
            ok: true,
            ms: 40,
            meta: {
              count: 2,
              sources: [{ index: 1, title: 'Blog', url: 'https://blog.rust-lang.org', snippet: 'news' }],
            },
          },
        ],
        ['tool_call', { step: 2, id: 'c2', name: 'open_url', args: { url: 'https://blog.rust-lang.org' } }],
        [
          'tool_result',
          {
            step: 2,
            id: 'c2',
            name: 'open_url',
            ok: false,
            error: 'timeout',
            meta: { sources: [{ title: 'Blog again', url: 'https://blog.rust-lang.org' }] },
          },
        ],
        [
          'agent_summary',
          {
            queries: ['rust news'],
            sources: [{ index: 1, title: 'Blog', url: 'https://blog.rust-lang.org', snippet: 'news' }],
          },
        ],
        ['text', { delta: 'Rust 2.0 is out [1].' }],
        [null, { dropped: true }],
        ['text', 'not json'],
        ['usage', { total_tokens: 99, credits: 3 }],
        ['mystery', { x: 1 }],
        ['done', { finish_reason: 'stop' }],
      ]),
    );
    const userContents: unknown[] = [];
    const req = request(
      { onUserContent: (c) => userContents.push(c) },
      { searchOn: true, cap: { tools: 1 }, groupCode: '', params: { request_format: 'claude', temperature: 0.2 } },
    );
    const outcome = await runTurn(req);
    expect(outcome).toMatchObject({ ok: true, route: 'agent' });
    expect(outcome.fellBack).toBeUndefined();
    const draft = outcome.draft;
    expect(draft.status).toBe('done');
    expect(draft.format).toBe('openai');
    expect(draft.usage).toEqual({ total_tokens: 99, credits: 3 });
    expect(draft.content).toBe(
      '<think>\n\nLet me search.\n\n</think>\n\n\n\n<tool_use id="c1" name="search_web" arg="rust &quot;news&quot; now"/>\n\n' +
        '\n\n<tool_use id="c2" name="open_url" arg="https://blog.rust-lang.org"/>\n\nRust 2.0 is out [1].',
    );
    const p = draft.process;
    expect(p).toMatchObject({
      agentChannel: 'server',
      agentStatus: 'done',
      searchStatus: 'done',
      extractMethod: 'agent',
      agentStep: 1,
      agentMaxSteps: 0,
      queries: ['rust news'],
    });
    expect(p.agentTools?.map((t) => [t.id, t.status, t.count, t.error])).toEqual([
      ['c1', 'done', 2, undefined],
      ['c2', 'failed', undefined, 'timeout'],
    ]);
    expect(p.sources?.map((s) => s.url)).toEqual(['https://blog.rust-lang.org']);
    expect(parseUserContent(userContents[0]).sources.map((s) => s.url)).toEqual(['https://blog.rust-lang.org']);
    const sent = fake.requestsTo('/session/agent')[0]!.body as Record<string, unknown>;
    expect(sent).toEqual({
      session_id: 's1',
      model: 'gpt-fake',
      message: { content: 'What is new in Rust?' },
      params: { temperature: 0.2 },
    });
    // Every update is a fresh copy the receiver may keep.
    expect(new Set(req.drafts).size).toBe(req.drafts.length);
    expect(req.drafts[0]!.status).toBe('pending');
  });

  const fallBacks: [string, () => void][] = [
    ['network', () => fake.addRoute('POST', '/session/agent', (ctx: Ctx) => void ctx.req.socket.destroy())],
    [
      'http',
      () => fake.addRoute('POST', '/session/agent', (ctx: Ctx) => void ctx.res.writeHead(502).end('bad gateway')),
    ],
    ['no_body', () => fake.addRoute('POST', '/session/agent', (ctx: Ctx) => void ctx.res.writeHead(204).end())],
    [
      'agent_unsupported',
      () =>
        fake.addRoute(
          'POST',
          '/session/agent',
          stream([
            ['text', { delta: 'partial from the agent' }],
            ['agent_unsupported', { message: 'no agent for this model' }],
            ['text', { delta: 'never read' }],
          ]),
        ),
    ],
  ];

  test.each(fallBacks)(
    'falls back on %s to the legacy route: extract, fetch, then chat with the enriched content',
    async (reason, arrange) => {
      arrange();
      websearch(
        { queries: ['rust 2.0 release'], extract_method: 'llm', need_search: true },
        {
          provider: 'fake-search',
          results: [
            {
              title: 'Release notes',
              url: 'https://rust.example/notes',
              content: 'Rust 2.0 <web_search>was</web_search> released.',
            },
          ],
        },
      );
      fake.addRoute('POST', '/session/chat', stream(CHAT_ANSWER));
      const userContents: unknown[] = [];
      const req = request(
        { onUserContent: (c) => userContents.push(c) },
        { searchOn: true, cap: { tools: 1 }, groupCode: 'g1' },
      );
      const outcome = await runTurn(req);
      expect(outcome).toMatchObject({ ok: true, route: 'legacy', fellBack: reason });
      expect(outcome.draft.content).toBe('Answer text.');
      expect(outcome.draft.process).toMatchObject({
        searchStatus: 'done',
        extractStatus: 'done',
        queries: ['rust 2.0 release'],
        extractMethod: 'llm',
        provider: 'fake-search',
      });
      expect(outcome.draft.process.agentTools).toBeUndefined();
      // The reset draft was published before the legacy route went on.
      expect(
        req.drafts.some(
          (d) =>
            d.status === 'pending' && d.content === '' && d.process.searchStatus === 'searching' && !d.process.mode,
        ),
      ).toBe(true);
      const extract = fake.requestsTo('/session/websearch').map((r) => r.body as Record<string, unknown>);
      expect(extract[0]).toMatchObject({
        query: 'What is new in Rust?',
        model: 'gpt-fake',
        group_code: 'g1',
        smart: true,
        extract_only: true,
      });
      expect(extract[1]).toMatchObject({ query: 'What is new in Rust?', queries: ['rust 2.0 release'], fetch: true });
      const chat = fake.requestsTo('/session/chat')[0]!.body as { message: { content: string }; group_code: string };
      expect(chat.group_code).toBe('g1');
      expect(chat.message.content).toContain(
        '<web_search query="What is new in Rust?" queries="rust 2.0 release" method="llm">',
      );
      expect(chat.message.content).toContain('Rust 2.0  was  released.');
      expect(userContents).toEqual([chat.message.content]);
    },
  );

  test('a 401 calls onUnauthorized once and shows "You are not signed in" with code -4', async () => {
    fake.addRoute('POST', '/session/agent', (ctx: Ctx) => void ctx.res.writeHead(401).end());
    const onUnauthorized = vi.fn();
    const outcome = await runTurn(request({ onUnauthorized }, { searchOn: true, cap: { tools: 1 } }));
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(outcome).toMatchObject({ ok: false, route: 'agent' });
    expect(outcome.draft.status).toBe('error');
    expect(outcome.draft.error).toMatchObject({
      code: -4,
      message: 'You are not signed in',
      statusCode: 401,
      model: 'gpt-fake',
    });
    expect(fake.requestsTo('/session/chat')).toHaveLength(0);
  });

  test('an error event ends the turn as failed on the agent route', async () => {
    fake.addRoute(
      'POST',
      '/session/agent',
      stream([
        ['text', { delta: 'so far' }],
        ['error', { code: -14, message: 'no credits', http_status: 402, trace_id: 'tr-1' }],
      ]),
    );
    const outcome = await runTurn(request({}, { searchOn: true, cap: { tools: 1 } }));
    expect(outcome).toMatchObject({ ok: false, route: 'agent' });
    expect(outcome.draft).toMatchObject({
      status: 'error',
      content: 'so far',
      error: { code: -14, message: 'no credits', statusCode: 402, traceId: 'tr-1' },
    });
    expect(outcome.draft.process).toMatchObject({
      agentStatus: 'failed',
      searchStatus: 'failed',
      errorMsg: 'no credits',
    });
  });
});

describe('the legacy and direct routes', () => {
  test('need_search false skips the fetch and still sends the chat', async () => {
    websearch({ need_search: false }, { results: [] });
    fake.addRoute('POST', '/session/chat', stream(CHAT_ANSWER));
    const outcome = await runTurn(request({}, { searchOn: true }));
    expect(outcome).toMatchObject({ ok: true, route: 'legacy' });
    expect(outcome.draft.process).toMatchObject({
      searchStatus: 'skipped',
      extractMethod: 'fallback',
      queries: ['What is new in Rust?'],
      needSearch: false,
    });
    expect(fake.requestsTo('/session/websearch')).toHaveLength(1);
    expect((fake.requestsTo('/session/chat')[0]!.body as { message: { content: string } }).message.content).toBe(
      'What is new in Rust?',
    );
  });

  test('a failed extraction keeps the defaults; a fetch without results marks the search failed', async () => {
    fake.failNext('POST', '/session/websearch', { code: -1, msg: 'boom' });
    fake.addRoute('POST', '/session/websearch', envelope({ results: [] }));
    fake.addRoute('POST', '/session/chat', stream(CHAT_ANSWER));
    const outcome = await runTurn(request({}, { searchOn: true }));
    expect(outcome.draft.process).toMatchObject({
      extractMethod: 'fallback',
      queries: ['What is new in Rust?'],
      searchStatus: 'failed',
    });
    expect(outcome.ok).toBe(true);
  });

  test('the direct route streams thinking and text into a think block and keeps usage and format', async () => {
    fake.addRoute(
      'POST',
      '/session/chat',
      stream([
        ['meta', { format: 'claude' }],
        ['thinking', { delta: 'hmm' }],
        ['thinking', { delta: '' }],
        ['text', { delta: 'Hi.' }],
        ['usage', { total_tokens: 5 }],
        ['done', {}],
      ]),
    );
    const outcome = await runTurn(request({ question: 'hello' }, { params: { reasoning: { effort: 'high' } } }));
    expect(outcome).toMatchObject({ ok: true, route: 'direct' });
    expect(outcome.draft).toMatchObject({
      status: 'done',
      content: '<think>\n\nhmm\n\n</think>\n\nHi.',
      format: 'claude',
      usage: { total_tokens: 5 },
    });
    expect(fake.requestsTo('/session/chat')[0]!.body).toEqual({
      session_id: 's1',
      model: 'gpt-fake',
      message: { content: 'hello' },
      params: { reasoning: { effort: 'high' } },
    });
  });

  test('a service error body keeps its code, message and serial for turnErrorText', async () => {
    fake.addRoute('POST', '/session/chat', (ctx: Ctx) => {
      ctx.res
        .writeHead(402, { 'content-type': 'application/json' })
        .end(JSON.stringify({ code: -14, msg: '剩余积分不足', sn: 'sn-9' }));
    });
    const outcome = await runTurn(request({ question: 'hello' }));
    expect(outcome).toMatchObject({ ok: false, route: 'direct' });
    expect(outcome.draft.error).toMatchObject({ code: -14, message: '剩余积分不足', traceId: 'sn-9', statusCode: 402 });
    expect(turnErrorText(outcome.draft.error!.code)).toBe('Not enough credits. Top up or check in, then try again.');
  });

  test('an unreadable error body falls back to code -1 and the request id header', async () => {
    fake.addRoute(
      'POST',
      '/session/chat',
      (ctx: Ctx) => void ctx.res.writeHead(500, { 'X-Request-Id': 'rid-7' }).end('<html>oops</html>'),
    );
    const outcome = await runTurn(request({ question: 'hello' }));
    expect(outcome.draft.error).toMatchObject({
      code: -1,
      message: 'Unknown error',
      traceId: 'rid-7',
      statusCode: 500,
    });
  });

  test('a 401 on the chat calls onUnauthorized', async () => {
    fake.addRoute('POST', '/session/chat', (ctx: Ctx) => void ctx.res.writeHead(401).end());
    const onUnauthorized = vi.fn();
    const outcome = await runTurn(request({ question: 'hello', onUnauthorized }));
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(outcome.draft.error).toMatchObject({ code: -4, message: 'You are not signed in' });
  });

  test('a network failure shows the failure; an abort is not an error', async () => {
    fake.addRoute('POST', '/session/chat', (ctx: Ctx) => void ctx.req.socket.destroy());
    const failed = await runTurn(request({ question: 'hello' }));
    expect(failed).toMatchObject({ ok: false, route: 'direct' });
    expect(failed.draft.status).toBe('error');
    expect(failed.draft.error?.message).toBeTruthy();

    const controller = new AbortController();
    controller.abort('user');
    const aborted = await runTurn(request({ question: 'hello', signal: controller.signal }));
    expect(aborted).toMatchObject({ ok: true, route: 'direct' });
    expect(aborted.draft.status).toBe('done');
  });

  test('an empty question with stored content and channel "auto" goes straight to the direct chat', async () => {
    fake.addRoute('POST', '/session/chat', stream(CHAT_ANSWER));
    const run = vi.fn();
    const outcome = await runTurn(
      request({
        question: '  ',
        rawContent: [{ type: 'image_url', image_url: { url: 'data:image/png;base64,AA==' } }],
        preferChannel: 'auto',
        localRuntime: true,
        localAgent: { run } as unknown as LocalAgentBinding,
      }),
    );
    expect(run).not.toHaveBeenCalled();
    expect(outcome.route).toBe('direct');
    expect(outcome.draft.process.searchStatus).toBe('off');
  });
});

describe('the local route', () => {
  // The engine loads the agent loop on first use; it is loaded once here, where a busy machine has
  // time for it, so each case times the turn alone.
  beforeAll(async () => {
    await import('../loop/agentLoop');
  }, 60_000);

  function binding(model: ScriptedModel): LocalAgentBinding {
    const kit = makeKit(model, makeWorkspace(['/tmp/qv-turn-test']));
    return { services: kit.services, runtime: kit.runtime };
  }

  test('runs the local agent with the history rebuilt and returns its transcript', async () => {
    const model = new ScriptedModel([{ text: 'Local answer.' }]);
    const req = request({
      question: 'Explain',
      localRuntime: true,
      localAgent: binding(model),
      history: [
        { role: 'user', content: 'Earlier question' },
        { role: 'assistant', content: '<think>\n\nx\n\n</think>\n\nEarlier answer' },
      ],
    });
    const outcome = await runTurn(req);
    expect(outcome).toMatchObject({ ok: true, route: 'local' });
    expect(outcome.draft.process.agentChannel).toBe('local');
    expect(outcome.draft.content).toContain('Local answer.');
    expect(outcome.transcript?.map((m) => m.role)).toEqual(['user', 'assistant']);
    const sent = model.requests[0]!.messages.map((m) => [m.role, m.content]);
    expect(sent.slice(1)).toEqual([
      ['user', 'Earlier question'],
      ['assistant', 'Earlier answer'],
      ['user', 'Explain'],
    ]);
    expect(req.drafts[req.drafts.length - 1]!.process.agentChannel).toBe('local');
  });

  test.each([
    [
      'the claude format needs a limit: 32000 without a known ceiling',
      'claude-x',
      { request_format: 'claude' },
      undefined,
      { transport: 'claude', maxTokens: 32000, maxOutputCeiling: 0 },
    ],
    [
      'a requested limit above the probed ceiling is cut to it',
      'gpt-x',
      { max_tokens: 8000 },
      { by_format: { openai: { max_output_check: 'enforced', max_output_tokens: 4096 } } },
      { maxTokens: 4096, maxOutputCeiling: 4096, maxTokensParam: 'max_tokens' },
    ],
    ['a gpt model without a ceiling sends no limit', 'gpt-x', {}, undefined, { maxTokensParam: 'max_tokens' }],
    [
      'a doubao model gets the default even on chat/completions',
      'vendor/Doubao-pro',
      {},
      undefined,
      { maxTokens: 32000 },
    ],
    [
      'an official ceiling and the parameter name the probe found',
      'o-x',
      {},
      { max_output_tokens: 16000, max_output_source: 'official', max_tokens_param: 'max_completion_tokens' },
      { maxTokens: 16000, maxTokensParam: 'max_completion_tokens' },
    ],
  ] as const)('the output limit of a local call: %s', async (_case, model, params, cap, expected) => {
    const scripted = new ScriptedModel([{ text: 'ok' }]);
    const outcome = await runTurn(
      request(
        { question: 'hi', localRuntime: true, localAgent: binding(scripted) },
        { model, params: { ...params }, ...(cap ? { cap: cap as ModelCapability } : {}), toolsOff: true },
      ),
    );
    expect(outcome.ok).toBe(true);
    expect(scripted.requests[0]).toMatchObject(expected);
    const limit = 'maxTokens' in expected ? expected.maxTokens : undefined;
    expect(scripted.requests[0]?.maxTokens).toBe(limit);
    expect(outcome.draft.process.roundNote).toContain(
      limit === undefined ? 'limit: upstream default' : `limit ${limit}`,
    );
  });

  test('a limit that does not fit beside the prompt is lowered to the room left, and the note says so', async () => {
    const scripted = new ScriptedModel([{ text: 'ok' }]);
    const cap: ModelCapability = { max_output_tokens: 32000, max_output_source: 'verified', context_window: 40000 };
    const outcome = await runTurn(
      request(
        { question: 'x'.repeat(40000), localRuntime: true, localAgent: binding(scripted) },
        { model: 'gpt-x', cap, toolsOff: true },
      ),
    );
    const sent = scripted.requests[0]!.maxTokens!;
    expect(sent).toBeGreaterThanOrEqual(4096);
    expect(sent).toBeLessThan(32000);
    expect(outcome.draft.process.roundNote).toContain(`limit ${sent} (context remaining; model max 32000)`);
  });

  const thinkingCap: ModelCapability = {
    by_format: {
      claude: { reasoning: 1, reasoning_param: 1, reasoning_style: 'thinking_block' },
      openai: { reasoning: 1, reasoning_param: 1 },
      responses: { reasoning: 1, reasoning_param: 1 },
    },
  };
  const plainCap: ModelCapability = {
    by_format: { claude: { reasoning: 1, reasoning_param: 1, reasoning_style: 'hidden' }, openai: { reasoning: -1 } },
  };
  test.each([
    ['claude, thinking shown', 'claude', 'high', thinkingCap, 'high'],
    ['claude, thinking hidden', 'claude', 'high', plainCap, undefined],
    ['chat/completions with an effort parameter', 'openai', 'low', thinkingCap, 'low'],
    ['chat/completions on a model without reasoning', 'openai', 'low', plainCap, undefined],
    ['responses: "none" is sent as such', 'responses', 'none', plainCap, 'none'],
    ['claude: "none" sends no effort', 'claude', 'none', thinkingCap, undefined],
  ] as const)('the effort a local call sends per format: %s', async (_case, format, effort, cap, sent) => {
    const scripted = new ScriptedModel([{ text: 'ok' }]);
    await runTurn(
      request(
        { question: 'hi', localRuntime: true, localAgent: binding(scripted) },
        { model: 'm', cap, toolsOff: true, params: { request_format: format, reasoning: { effort } } },
      ),
    );
    expect(scripted.requests[0]?.transport).toBe(format);
    expect(scripted.requests[0]?.thinkingEffort).toBe(sent);
  });

  test('a requested format this runtime does not speak runs on openai and the round note says why', async () => {
    const scripted = new ScriptedModel([{ text: 'ok' }]);
    const outcome = await runTurn(
      request(
        { question: 'hi', localRuntime: true, localAgent: binding(scripted) },
        { model: 'm', toolsOff: true, params: { request_format: 'Bedrock' } },
      ),
    );
    expect(scripted.requests[0]?.transport).toBe('openai');
    expect(outcome.draft.process.roundNote).toMatch(
      /^format=openai \(Bedrock was selected, but the local runtime has no such channel; using openai instead\) · /,
    );
  });

  test('the local agent runs with the settings of the send: the task model of a subagent', async () => {
    const model = new ScriptedModel((req) => {
      if (req.model === 'cheap') return { text: 'Found it.' };
      if (req.messages.some((m) => m.role === 'tool')) return { text: 'Done.' };
      return { toolCalls: [{ name: 'task', args: { prompt: 'look around', subagent_type: 'explore' } }] };
    });
    const local = { ...binding(model), runSubagent: createSubagentRunner({ registry: new SubagentRegistry() }) };
    const outcome = await runTurn(
      request(
        { question: 'Explore', localRuntime: true, localAgent: local },
        { taskModels: { explore: { model: 'cheap' } } },
      ),
    );
    expect(outcome).toMatchObject({ ok: true, route: 'local' });
    expect(model.requests.map((r) => r.model)).toEqual(['gpt-fake', 'cheap', 'gpt-fake']);
  });

  test('the local agent runs with the settings of the send: a compaction-only turn calls no tools', async () => {
    const model = new ScriptedModel([]);
    const outcome = await runTurn(
      request(
        {
          question: '/compact',
          localRuntime: true,
          localAgent: binding(model),
          history: [
            { role: 'user', content: 'Earlier question' },
            { role: 'assistant', content: 'Earlier answer' },
          ],
        },
        { compactSession: { trigger: 'manual' } },
      ),
    );
    expect(outcome).toMatchObject({ ok: true, route: 'local' });
    expect(outcome.draft.process).toMatchObject({ compactCommand: true, compactSkipped: { reason: 'tooShort' } });
    expect(model.requests).toHaveLength(0);
  });

  test('a local failure with channel "local" ends in an error draft; with "auto" the server routes take over', async () => {
    const broken = () => Promise.reject(new Error('runtime module missing'));
    const strict = await runTurn(request({ question: 'hi', preferChannel: 'local', localAgent: broken }));
    expect(strict).toMatchObject({ ok: false, route: 'local' });
    expect(strict.draft).toMatchObject({
      status: 'error',
      error: { message: 'runtime module missing', code: -1 },
      process: { agentChannel: 'local', agentStatus: 'failed' },
    });

    fake.addRoute('POST', '/session/chat', stream(CHAT_ANSWER));
    const relaxed = await runTurn(
      request({ question: 'hi', preferChannel: 'auto', localRuntime: true, localAgent: broken }),
    );
    expect(relaxed).toMatchObject({ ok: true, route: 'direct' });
  });

  test('a capability lookup aborted by a stop ends the turn as done', async () => {
    const controller = new AbortController();
    const outcome = await runTurn(
      request({
        question: 'hi',
        preferChannel: 'local',
        signal: controller.signal,
        localAgent: binding(new ScriptedModel([])),
        resolveCap: async () => {
          controller.abort('user');
          throw new Error('aborted');
        },
      }),
    );
    expect(outcome).toMatchObject({ ok: true, route: 'local' });
    expect(outcome.draft.status).toBe('done');
  });

  test('a local turn registers its reviewer for the session; the review runs on the turn model and is billed to the turn as "guardian"', async () => {
    const verdicts: unknown[] = [];
    const model = new ScriptedModel((req) => {
      const system = String(req.messages[0]?.content ?? '');
      if (system.includes('automatic approval reviewer')) {
        return {
          text: '{"risk_level":"medium","user_authorization":"high","outcome":"allow","rationale":"asked for"}',
          usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 },
        };
      }
      if (req.messages.some((m) => m.role === 'tool'))
        return { text: 'Cleaned.', usage: { prompt_tokens: 100, completion_tokens: 20, total_tokens: 120 } };
      return {
        toolCalls: [{ id: 'c1', name: 'todo_write', args: { todos: [] } }],
        usage: { prompt_tokens: 50, completion_tokens: 10, total_tokens: 60 },
        before: async () => {
          // What the shell gate does in mode "auto" for a risky command of this session's subagent.
          verdicts.push(
            await reviewAction({
              kind: 'shell',
              sessionId: 's1#sub-1',
              toolId: 'c0',
              precheck: { level: 'escalated', reason: 'leaves the sandbox' },
              action: { command: 'rm -rf build' },
            }),
          );
        },
      };
    });
    const outcome = await runTurn(
      request({ question: 'Clean the build folder', localRuntime: true, localAgent: binding(model) }),
    );
    expect(verdicts).toEqual([expect.objectContaining({ outcome: 'allow', riskLevel: 'medium', model: 'gpt-fake' })]);
    expect(takeVerdicts('c0')).toHaveLength(1);
    const reviewerPrompt = String(model.requests[1]!.messages[model.requests[1]!.messages.length - 1]!.content);
    expect(reviewerPrompt).toContain('user: Clean the build folder');
    expect(outcome.draft.usage?.total_tokens).toBe(195);
    expect(outcome.draft.usage?.call_usages?.filter((c) => c.subagent === 'guardian')).toHaveLength(1);
    // After the turn the session has no reviewer any more.
    await expect(
      reviewAction({ kind: 'shell', sessionId: 's1', precheck: { level: 'escalated' }, action: {} }),
    ).resolves.toMatchObject({ outcome: 'escalate' });
  });

  test('a configured "guardian" task model judges the turn\'s risky calls instead of the turn model', async () => {
    const verdicts: unknown[] = [];
    const model = new ScriptedModel((req) => {
      if (req.model === 'judge') return { text: '{"risk_level":"low","outcome":"allow","rationale":"fine"}' };
      if (req.messages.some((m) => m.role === 'tool')) return { text: 'Done.' };
      return {
        toolCalls: [{ id: 'c1', name: 'todo_write', args: { todos: [] } }],
        before: async () => {
          verdicts.push(
            await reviewAction({ kind: 'shell', sessionId: 's1', precheck: { level: 'escalated' }, action: {} }),
          );
        },
      };
    });
    await runTurn(
      request(
        { question: 'Tidy up', localRuntime: true, localAgent: binding(model) },
        { taskModels: { guardian: { model: 'judge' } } },
      ),
    );
    expect(verdicts).toEqual([expect.objectContaining({ outcome: 'allow', model: 'judge' })]);
    expect(model.requests.map((r) => r.model)).toEqual(['gpt-fake', 'judge', 'gpt-fake']);
  });

  test.each(['openai', 'claude'] as const)('streams a local turn from the fake model provider (%s)', async (format) => {
    const config = modelTransportConfig({
      service: { openaiBase: () => `${fake.provider.url}/v1` },
      gateways: NO_GATEWAYS,
      delay: async () => undefined,
      settings: () => ({}),
    });
    {
      fake.provider.enqueue({ turn: { reasoning: 'thinking it over', text: 'Hello from the provider.', pieces: 3 } });
      const local = binding(new ScriptedModel([]));
      local.runtime.send = (req, options) => sendWithRetry(config, req, options);
      const req = request(
        {
          question: 'Say hello',
          localRuntime: true,
          localAgent: local,
        },
        { cap: { preferred_format: format } },
      );
      const outcome = await runTurn(req);
      expect(outcome).toMatchObject({ ok: true, route: 'local' });
      expect(outcome.draft.content).toContain('Hello from the provider.');
      expect(outcome.draft.content).toMatch(/^<think>\n\nthinking it over/);
      expect(fake.provider.requests[0]!.format).toBe(format);
      expect(req.drafts.filter((d) => d.status === 'streaming').length).toBeGreaterThan(1);
    }
  });
});
