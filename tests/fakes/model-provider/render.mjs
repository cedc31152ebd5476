// Renders one scripted model turn in each of the four wire formats, streamed or whole.
//
// A turn: { text?, reasoning?, toolCalls?: [{ id?, name, args }], usage?: { input, output, cacheRead?,
//   cacheWrite? }, credits?, finish?, pieces?: number (how many chunks text and arguments are cut into),
//   repeatNames?: boolean (chat: repeat the whole function name in every tool-call chunk),
//   noFinalMarker?: boolean (leave out [DONE] / message_stop / response.completed / finishReason) }

/** Cuts a text into `n` pieces of nearly equal length (at least one piece, never empty ones). */
export function cut(text, n = 3) {
  if (!text) return [];
  const size = Math.max(1, Math.ceil(text.length / n));
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

const argsText = (call) => (typeof call.args === 'string' ? call.args : JSON.stringify(call.args ?? {}));
const callId = (call, i, prefix) => call.id ?? `${prefix}${i + 1}`;

function usageOf(turn) {
  const u = turn.usage ?? { input: 11, output: 7 };
  return { input: u.input ?? 0, output: u.output ?? 0, cacheRead: u.cacheRead ?? 0, cacheWrite: u.cacheWrite ?? 0 };
}

// ---- chat/completions ----

export function chatStream(turn, model = 'fake-model') {
  const pieces = turn.pieces ?? 3;
  const base = { id: 'chatcmpl-fake', object: 'chat.completion.chunk', created: 1700000000, model };
  const chunk = (delta, finish = null) => ({ ...base, choices: [{ index: 0, delta, finish_reason: finish, logprobs: null }] });
  const events = [chunk({ role: 'assistant', content: '' })];
  for (const r of cut(turn.reasoning, pieces)) events.push(chunk({ reasoning_content: r }));
  for (const t of cut(turn.text, pieces)) events.push(chunk({ content: t }));
  (turn.toolCalls ?? []).forEach((call, i) => {
    const args = cut(argsText(call), pieces);
    events.push(chunk({ tool_calls: [{ index: i, id: callId(call, i, 'call_'), type: 'function', function: { name: call.name, arguments: args[0] ?? '' } }] }));
    for (const a of args.slice(1)) {
      const fn = turn.repeatNames ? { name: call.name, arguments: a } : { arguments: a };
      events.push(chunk({ tool_calls: [{ index: i, function: fn }] }));
    }
  });
  const u = usageOf(turn);
  if (!turn.noFinalMarker) {
    events.push(chunk({}, turn.finish ?? ((turn.toolCalls ?? []).length ? 'tool_calls' : 'stop')));
    const usage = {
      prompt_tokens: u.input + u.cacheRead,
      completion_tokens: u.output,
      total_tokens: u.input + u.cacheRead + u.output,
      prompt_tokens_details: { cached_tokens: u.cacheRead },
    };
    if (turn.credits !== undefined) usage.credits = turn.credits;
    events.push({ ...base, choices: [], usage });
  }
  return { events: events.map((e) => ({ data: JSON.stringify(e) })), done: turn.noFinalMarker ? [] : [{ data: '[DONE]' }] };
}

export function chatBody(turn, model = 'fake-model') {
  const u = usageOf(turn);
  const calls = (turn.toolCalls ?? []).map((call, i) => ({ id: callId(call, i, 'call_'), type: 'function', function: { name: call.name, arguments: argsText(call) } }));
  const message = { role: 'assistant', content: turn.text ?? null };
  if (turn.reasoning) message.reasoning_content = turn.reasoning;
  if (calls.length) message.tool_calls = calls;
  return {
    id: 'chatcmpl-fake',
    object: 'chat.completion',
    created: 1700000000,
    model,
    choices: [{ index: 0, message, finish_reason: turn.finish ?? (calls.length ? 'tool_calls' : 'stop') }],
    usage: { prompt_tokens: u.input + u.cacheRead, completion_tokens: u.output, total_tokens: u.input + u.cacheRead + u.output, prompt_tokens_details: { cached_tokens: u.cacheRead } },
  };
}

// ---- Responses ----

function responsesUsage(turn) {
  const u = usageOf(turn);
  return {
    input_tokens: u.input + u.cacheRead,
    input_tokens_details: { cached_tokens: u.cacheRead },
    output_tokens: u.output,
    output_tokens_details: { reasoning_tokens: 0 },
    total_tokens: u.input + u.cacheRead + u.output,
  };
}

function responsesOutput(turn) {
  const output = [];
  if (turn.reasoning) output.push({ id: 'rs_1', type: 'reasoning', summary: [{ type: 'summary_text', text: turn.reasoning }] });
  if (turn.text) {
    output.push({ id: 'msg_1', type: 'message', role: 'assistant', status: 'completed', content: [{ type: 'output_text', text: turn.text, annotations: [] }] });
  }
  (turn.toolCalls ?? []).forEach((call, i) => {
    output.push({ id: `fc_${i + 1}`, type: 'function_call', status: 'completed', call_id: callId(call, i, 'call_'), name: call.name, arguments: argsText(call) });
  });
  return output;
}

function responseRecord(turn, model, status, output) {
  return {
    id: 'resp_fake',
    object: 'response',
    created_at: 1700000000,
    model,
    status,
    output,
    usage: status === 'in_progress' ? null : responsesUsage(turn),
    parallel_tool_calls: true,
    tool_choice: 'auto',
    tools: [],
  };
}

export function responsesStream(turn, model = 'fake-model') {
  const pieces = turn.pieces ?? 3;
  const events = [];
  let seq = 0;
  const push = (type, rest) => events.push({ event: type, data: JSON.stringify({ type, sequence_number: seq++, ...rest }) });
  push('response.created', { response: responseRecord(turn, model, 'in_progress', []) });
  const output = responsesOutput(turn);
  output.forEach((item, index) => {
    if (item.type === 'reasoning') {
      push('response.output_item.added', { output_index: index, item: { ...item, summary: [] } });
      push('response.reasoning_summary_part.added', { item_id: item.id, output_index: index, summary_index: 0, part: { type: 'summary_text', text: '' } });
      for (const r of cut(turn.reasoning, pieces)) push('response.reasoning_summary_text.delta', { item_id: item.id, output_index: index, summary_index: 0, delta: r });
      push('response.reasoning_summary_text.done', { item_id: item.id, output_index: index, summary_index: 0, text: turn.reasoning });
      push('response.output_item.done', { output_index: index, item });
    } else if (item.type === 'message') {
      push('response.output_item.added', { output_index: index, item: { ...item, status: 'in_progress', content: [] } });
      push('response.content_part.added', { item_id: item.id, output_index: index, content_index: 0, part: { type: 'output_text', text: '', annotations: [] } });
      for (const t of cut(turn.text, pieces)) push('response.output_text.delta', { item_id: item.id, output_index: index, content_index: 0, delta: t, logprobs: [] });
      push('response.output_text.done', { item_id: item.id, output_index: index, content_index: 0, text: turn.text, logprobs: [] });
      push('response.output_item.done', { output_index: index, item });
    } else {
      push('response.output_item.added', { output_index: index, item: { ...item, status: 'in_progress', arguments: '' } });
      for (const a of cut(item.arguments, pieces)) push('response.function_call_arguments.delta', { item_id: item.id, output_index: index, delta: a });
      push('response.function_call_arguments.done', { item_id: item.id, output_index: index, arguments: item.arguments });
      push('response.output_item.done', { output_index: index, item });
    }
  });
  if (turn.credits !== undefined) events.push({ data: JSON.stringify({ type: 'zentaro_credits', usage: { credits: turn.credits } }) });
  if (!turn.noFinalMarker) push('response.completed', { response: responseRecord(turn, model, 'completed', output) });
  return { events, done: [] };
}

export function responsesBody(turn, model = 'fake-model') {
  return responseRecord(turn, model, 'completed', responsesOutput(turn));
}

// ---- Anthropic Messages ----

function claudeBlocks(turn) {
  const blocks = [];
  if (turn.reasoning) blocks.push({ type: 'thinking', thinking: turn.reasoning, signature: 'fake-signature' });
  if (turn.text) blocks.push({ type: 'text', text: turn.text });
  (turn.toolCalls ?? []).forEach((call, i) => blocks.push({ type: 'tool_use', id: callId(call, i, 'toolu_'), name: call.name, input: JSON.parse(argsText(call)) }));
  return blocks;
}

const claudeStop = (turn) => turn.finish ?? ((turn.toolCalls ?? []).length ? 'tool_use' : 'end_turn');

export function claudeStream(turn, model = 'fake-model') {
  const pieces = turn.pieces ?? 3;
  const u = usageOf(turn);
  const events = [];
  const push = (type, rest) => events.push({ event: type, data: JSON.stringify({ type, ...rest }) });
  push('message_start', {
    message: {
      id: 'msg_fake',
      type: 'message',
      role: 'assistant',
      model,
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage: { input_tokens: u.input, cache_read_input_tokens: u.cacheRead, cache_creation_input_tokens: u.cacheWrite, output_tokens: 1 },
    },
  });
  claudeBlocks(turn).forEach((block, index) => {
    if (block.type === 'thinking') {
      push('content_block_start', { index, content_block: { type: 'thinking', thinking: '', signature: '' } });
      for (const r of cut(block.thinking, pieces)) push('content_block_delta', { index, delta: { type: 'thinking_delta', thinking: r } });
      push('content_block_delta', { index, delta: { type: 'signature_delta', signature: block.signature } });
    } else if (block.type === 'text') {
      push('content_block_start', { index, content_block: { type: 'text', text: '' } });
      for (const t of cut(block.text, pieces)) push('content_block_delta', { index, delta: { type: 'text_delta', text: t } });
    } else {
      push('content_block_start', { index, content_block: { type: 'tool_use', id: block.id, name: block.name, input: {} } });
      for (const a of cut(JSON.stringify(block.input), pieces)) push('content_block_delta', { index, delta: { type: 'input_json_delta', partial_json: a } });
    }
    push('content_block_stop', { index });
    if (index === 0) push('ping', {});
  });
  push('message_delta', { delta: { stop_reason: claudeStop(turn), stop_sequence: null }, usage: { output_tokens: u.output } });
  if (turn.credits !== undefined) push('zentaro_credits', { usage: { credits: turn.credits } });
  if (!turn.noFinalMarker) push('message_stop', {});
  return { events, done: [] };
}

export function claudeBody(turn, model = 'fake-model') {
  const u = usageOf(turn);
  return {
    id: 'msg_fake',
    type: 'message',
    role: 'assistant',
    model,
    content: claudeBlocks(turn),
    stop_reason: claudeStop(turn),
    stop_sequence: null,
    usage: { input_tokens: u.input, cache_read_input_tokens: u.cacheRead, cache_creation_input_tokens: u.cacheWrite, output_tokens: u.output },
  };
}

// ---- Gemini ----

function geminiUsage(turn) {
  const u = usageOf(turn);
  return { promptTokenCount: u.input + u.cacheRead, candidatesTokenCount: u.output, totalTokenCount: u.input + u.cacheRead + u.output, cachedContentTokenCount: u.cacheRead };
}

const geminiCall = (call, i) => ({ functionCall: { id: call.id ?? `gcall_${i + 1}`, name: call.name, args: JSON.parse(argsText(call)) } });

export function geminiStream(turn) {
  const pieces = turn.pieces ?? 3;
  const chunks = [];
  const candidate = (parts, extra = {}) => ({ candidates: [{ content: { role: 'model', parts }, index: 0, ...extra }] });
  for (const r of cut(turn.reasoning, pieces)) chunks.push(candidate([{ text: r, thought: true }]));
  for (const t of cut(turn.text, pieces)) chunks.push(candidate([{ text: t }]));
  const calls = (turn.toolCalls ?? []).map(geminiCall);
  const last = turn.noFinalMarker ? {} : { finishReason: turn.finish ?? 'STOP' };
  chunks.push({ ...candidate(calls, last), usageMetadata: geminiUsage(turn), modelVersion: 'fake-model' });
  if (turn.credits !== undefined) chunks.push({ type: 'zentaro_credits', usage: { credits: turn.credits } });
  return { events: chunks.map((c) => ({ data: JSON.stringify(c) })), done: [] };
}

export function geminiBody(turn) {
  const parts = [];
  if (turn.reasoning) parts.push({ text: turn.reasoning, thought: true });
  if (turn.text) parts.push({ text: turn.text });
  parts.push(...(turn.toolCalls ?? []).map(geminiCall));
  return { candidates: [{ content: { role: 'model', parts }, finishReason: turn.finish ?? 'STOP', index: 0 }], usageMetadata: geminiUsage(turn), modelVersion: 'fake-model' };
}

export const RENDERERS = {
  openai: { stream: chatStream, body: chatBody },
  responses: { stream: responsesStream, body: responsesBody },
  claude: { stream: claudeStream, body: claudeBody },
  gemini: { stream: geminiStream, body: geminiBody },
};
