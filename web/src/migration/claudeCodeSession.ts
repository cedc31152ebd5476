/** Claude Code project session files: a tree of records linked by parentUuid. */
import {
  asObject,
  blockText,
  conversation,
  isWrapperText,
  jsonLines,
  nonBlank,
  nonEmpty,
  Notes,
  textOf,
  titleFromPrompt,
  toMillis,
  toolFailedText,
  TurnList,
  type JsonObject,
} from './convertHelpers';
import type { FileConverterOptions, ImportedConversation } from './types';

/** The record path that ends in the last record; abandoned branches fall away. */
function activePath(index: Map<string, JsonObject>, lastUuid: string): JsonObject[] {
  const path: JsonObject[] = [];
  const visited = new Set<string>();
  let uuid: string | undefined = lastUuid;
  while (uuid !== undefined && index.has(uuid) && !visited.has(uuid)) {
    visited.add(uuid);
    const record: JsonObject = index.get(uuid)!;
    path.push(record);
    uuid = textOf(record.parentUuid);
  }
  return path.reverse();
}

function toolUseResultText(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  const object = asObject(value);
  if (!object) return undefined;
  for (const key of ['stdout', 'content', 'output', 'result']) {
    const text = nonEmpty(object[key]);
    if (text) return text;
  }
  return undefined;
}

export function parseClaudeCodeSession(text: string, options: FileConverterOptions): ImportedConversation | undefined {
  const notes = new Notes();
  const summaries: JsonObject[] = [];
  const index = new Map<string, JsonObject>();
  const order: string[] = [];
  let sessionId: string | undefined;
  let cwd: string | undefined;
  let version: string | undefined;

  for (const record of jsonLines(text, notes)) {
    if (record.type === 'summary') summaries.push(record);
    if (record.isSidechain) {
      notes.raise('claudeSidechains');
      continue;
    }
    const uuid = nonEmpty(record.uuid);
    if ((record.type === 'user' || record.type === 'assistant') && uuid) {
      index.set(uuid, record);
      order.push(uuid);
      sessionId ??= nonEmpty(record.sessionId);
      cwd ??= nonEmpty(record.cwd);
      version ??= nonEmpty(record.version);
    }
  }
  if (order.length === 0) return undefined;

  const list = new TurnList();
  let model: string | undefined;
  let first: number | undefined;
  let last: number | undefined;
  for (const record of activePath(index, order[order.length - 1]!)) {
    const time = toMillis(record.timestamp);
    if (time !== undefined) {
      first ??= time;
      last = time;
    }
    const message = asObject(record.message) ?? {};
    const content = message.content;
    if (record.type === 'user') {
      const blocks = Array.isArray(content) ? content.map(asObject) : [];
      for (const block of blocks) {
        if (block?.type !== 'tool_result') continue;
        const tool = list.tool(block.tool_use_id);
        if (!tool) continue;
        const result = blockText(block.content) || toolUseResultText(record.toolUseResult);
        if (result) tool.resultText = result;
        if (block.is_error) {
          tool.status = 'failed';
          tool.error = result || toolFailedText();
        }
      }
      if (record.isMeta) continue;
      const prompt =
        typeof content === 'string'
          ? content
          : blocks
              .filter((block) => block?.type !== 'tool_result')
              .map((block) => blockText(block))
              .filter((piece) => piece !== '')
              .join('\n');
      if (prompt.trim() === '' || isWrapperText(prompt)) continue;
      list.open(prompt.trim(), time);
      continue;
    }
    const turn = list.current;
    if (!turn) continue;
    model = nonEmpty(message.model) ?? model;
    if (time !== undefined) turn.answerAt = time;
    if (record.isApiErrorMessage) turn.interrupted = true;
    if (typeof content === 'string') {
      list.addText('text', content);
      continue;
    }
    for (const block of Array.isArray(content) ? content : []) {
      const b = asObject(block);
      if (!b) continue;
      if (b.type === 'text') list.addText('text', textOf(b.text));
      else if (b.type === 'thinking' || b.type === 'redacted_thinking') list.addText('think', textOf(b.thinking));
      else if (b.type === 'tool_use') {
        const id = nonEmpty(b.id);
        list.addTool(
          { ...(id ? { id } : {}), name: nonEmpty(b.name) ?? 'unknown', args: asObject(b.input) ?? {}, status: 'done' },
          id,
        );
      }
    }
  }

  const turns = list.finished();
  const firstTurn = turns[0];
  if (!firstTurn) return undefined;
  const createdAt = first ?? options.fallbackAt ?? options.now ?? Date.now();
  const summary = nonBlank(summaries[summaries.length - 1]?.summary);
  return conversation({
    origin: 'claude-code',
    originId: sessionId ?? options.fallbackId,
    title: summary ?? titleFromPrompt(firstTurn.prompt),
    cwd,
    model,
    createdAt,
    updatedAt: last ?? createdAt,
    turns,
    clientVersion: version,
    sourceFile: options.sourceFile,
    notes: notes.texts(),
  });
}
