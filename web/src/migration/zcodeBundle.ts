/** ZCode sessions, handed over as message and part rows whose data are JSON texts. */
import {
  asObject,
  conversation,
  imagePlaceholder,
  isWrapperText,
  jsonObject,
  nonBlank,
  nonEmpty,
  Notes,
  stripLeadingReminders,
  textOf,
  titleFromPrompt,
  toMillis,
  toolFailedText,
  toolIncompleteText,
  TurnList,
  type JsonObject,
} from './convertHelpers';
import type { ImportedConversation, ImportedTool, ZcodeBundle, ZcodeConverterOptions } from './types';

const PROMPT_KINDS = new Set(['user_prompt', 'slash_command']);

const visibleText = (part: JsonObject): string | undefined =>
  part.type === 'text' && !part.synthetic && !part.ignored ? textOf(part.text) : undefined;

/** The prompt of a user message; undefined when the message is not one the user wrote. */
function userPrompt(data: JsonObject, parts: JsonObject[]): string | undefined {
  const semantics = asObject(data.semantics);
  if (semantics) {
    const kind = nonBlank(semantics.kind);
    if (kind && !PROMPT_KINDS.has(kind)) return undefined;
    if (semantics.uiVisibility === 'hidden' || semantics.transcriptVisibility === 'hidden') return undefined;
  }
  if (data.visibility === 'model-only' || data.inputVisibility === 'model-only') return undefined;
  const metadata = asObject(data.metadata) ?? {};
  let text = parts
    .map(visibleText)
    .filter((piece): piece is string => piece !== undefined)
    .join('\n');
  if (text === '') text = textOf(asObject(metadata.conversationInputIntent)?.text) ?? '';
  const epilogue = metadata.epilogueStart;
  if (typeof epilogue === 'number' && epilogue >= 0 && epilogue <= text.length) text = text.slice(0, epilogue);
  let prompt = stripLeadingReminders(text).trim();
  if (isWrapperText(prompt)) prompt = '';
  if (prompt !== '') return prompt;
  const files = parts.filter((part) => part.type === 'file');
  const images = files.filter((part) => textOf(part.mime)?.startsWith('image/')).length;
  if (images > 0) return imagePlaceholder(images);
  return files.map((part) => `[${nonEmpty(part.filename) ?? 'file'}]`).join(' ');
}

function toolOf(part: JsonObject): ImportedTool {
  const state = asObject(part.state) ?? {};
  const metadata = asObject(state.metadata) ?? {};
  const status = textOf(state.status);
  const input = asObject(state.input);
  const time = asObject(state.time) ?? {};
  const start = typeof time.start === 'number' ? time.start : undefined;
  const end = typeof time.end === 'number' ? time.end : undefined;
  const result =
    typeof state.output === 'string'
      ? state.output
      : state.output === undefined
        ? undefined
        : JSON.stringify(state.output);
  const tool: ImportedTool = {
    name: nonEmpty(part.tool) ?? nonEmpty(metadata.toolName) ?? 'unknown',
    args: input ?? (typeof state.raw === 'string' ? { input: state.raw } : {}),
    status: 'done',
  };
  const id = nonEmpty(part.callID);
  if (id) tool.id = id;
  if (start !== undefined && end !== undefined && end >= start) tool.durationMs = end - start;
  if (result !== undefined) tool.resultText = result;
  if (status === 'completed') {
    if (metadata.isError === true) {
      tool.status = 'failed';
      tool.error = result || toolFailedText();
    }
  } else if (status === 'error') {
    tool.status = 'failed';
    tool.error = nonEmpty(state.error) ?? nonEmpty(metadata.modelContent) ?? toolFailedText();
  } else {
    tool.status = 'failed';
    tool.error = toolIncompleteText(status ?? 'unknown');
  }
  return tool;
}

function trimTrailingSeparators(cwd: string | null | undefined): string | undefined {
  if (!cwd) return undefined;
  if (cwd.length <= 1) return cwd;
  const trimmed = cwd.replace(/[/\\]+$/, '');
  return trimmed === '' ? cwd : trimmed;
}

export function parseZcodeBundle(
  bundle: ZcodeBundle,
  options: ZcodeConverterOptions,
): ImportedConversation | undefined {
  const notes = new Notes();
  const partsOf = new Map<string, JsonObject[]>();
  for (const row of bundle.parts) {
    const data = jsonObject(row.data);
    if (!data || !row.message_id) continue;
    if (data.type === 'oversized') {
      notes.raise('zcodeOversized');
      continue;
    }
    const group = partsOf.get(row.message_id);
    if (group) group.push(data);
    else partsOf.set(row.message_id, [data]);
  }

  const list = new TurnList();
  let model: string | undefined;
  let first: number | undefined;
  let last: number | undefined;
  for (const row of bundle.messages) {
    const data = jsonObject(row.data);
    if (!data) continue;
    const times = asObject(data.time) ?? {};
    const time = toMillis(times.created) ?? toMillis(row.time_created);
    const completed = toMillis(times.completed);
    if (time !== undefined) first ??= time;
    const reached = completed ?? time;
    if (reached !== undefined) last = Math.max(last ?? reached, reached);
    const parts = partsOf.get(row.id) ?? [];
    if (data.role === 'user') {
      const prompt = userPrompt(data, parts);
      if (prompt !== undefined) list.open(prompt, time);
      continue;
    }
    const turn = list.current;
    if (data.role !== 'assistant' || !turn) continue;
    model = nonBlank(data.modelId) ?? nonBlank(data.modelID) ?? model;
    if (model) turn.model = model;
    const answerAt = completed ?? time ?? turn.answerAt;
    if (answerAt !== undefined) turn.answerAt = answerAt;
    if (asObject(data.error)) turn.interrupted = true;
    for (const part of parts) {
      const text = visibleText(part)?.trim();
      if (text) {
        const previous = turn.segments[turn.segments.length - 1];
        if (previous?.kind === 'text') previous.text = `${previous.text}\n\n${text}`;
        else list.add({ kind: 'text', text });
      } else if (part.type === 'reasoning') {
        list.addText('think', textOf(part.text));
      } else if (part.type === 'tool') {
        const tool = toolOf(part);
        if (tool.name === 'Agent' || tool.name === 'Task') notes.raise('zcodeSubagents');
        list.addTool(tool, tool.id);
      }
    }
  }

  const turns = list.finished();
  const firstTurn = turns[0];
  if (!firstTurn) return undefined;
  const createdAt = toMillis(options.createdAt) ?? first ?? options.now ?? Date.now();
  return conversation({
    origin: 'zcode',
    originId: options.id,
    title: nonBlank(options.title) ?? titleFromPrompt(firstTurn.prompt),
    cwd: trimTrailingSeparators(options.cwd),
    model,
    createdAt,
    updatedAt: toMillis(options.updatedAt) ?? last ?? createdAt,
    turns,
    clientVersion: options.version ?? undefined,
    notes: notes.texts(),
  });
}
