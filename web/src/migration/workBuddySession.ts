/** WorkBuddy project session files: rows linked by parentId, re-asks branch the log. */
import {
  asObject,
  blockText,
  conversation,
  imagePlaceholder,
  isWrapperText,
  jsonLines,
  nonBlank,
  nonEmpty,
  Notes,
  stripLeadingReminders,
  textOf,
  titleFromPrompt,
  toMillis,
  toolArgsObject,
  toolIncompleteText,
  TurnList,
  type JsonObject,
} from './convertHelpers';
import type { FileConverterOptions, ImportedConversation } from './types';

const isUserMessage = (row: JsonObject | undefined): boolean => row?.type === 'message' && row.role === 'user';

/** The rows to import: the active branch when the user re-asked, else every row in file order. */
function resolveBranch(rows: JsonObject[], notes: Notes): JsonObject[] {
  const byId = new Map<string, JsonObject[]>();
  for (const row of rows) {
    const id = String(row.id);
    const group = byId.get(id);
    if (group) group.push(row);
    else byId.set(id, [row]);
  }
  const parentOf = (id: string): string | undefined => nonEmpty(byId.get(id)?.[0]?.parentId);
  const children = new Map<string, string[]>();
  for (const id of byId.keys()) {
    const parent = parentOf(id);
    if (parent === undefined) continue;
    children.set(parent, [...(children.get(parent) ?? []), id]);
  }
  const forked = [...children.values()].some(
    (ids) => ids.length >= 2 && ids.some((id) => isUserMessage(byId.get(id)?.[0])),
  );
  if (!forked) return rows;

  const path: string[] = [];
  const visited = new Set<string>();
  let id: string | undefined = String(rows[rows.length - 1]?.id);
  while (id !== undefined && !visited.has(id)) {
    if (!byId.has(id)) {
      notes.raise('workbuddyGap');
      return rows;
    }
    visited.add(id);
    path.push(id);
    id = parentOf(id);
  }
  notes.raise('workbuddyFork');
  return path.reverse().flatMap((pathId) => byId.get(pathId) ?? []);
}

function userPrompt(content: unknown): string {
  const members = Array.isArray(content) ? content : [content];
  const texts: string[] = [];
  let images = 0;
  for (const member of members) {
    if (typeof member === 'string') {
      texts.push(member);
      continue;
    }
    const object = asObject(member);
    if (!object) continue;
    if (object.type === 'input_image' || object.type === 'image') images += 1;
    const text = textOf(object.text);
    if (text !== undefined) texts.push(text);
  }
  const joined = texts.join('\n');
  const queries = [...joined.matchAll(/<user_query(?:\s[^>]*)?>([\s\S]*?)<\/user_query>/g)]
    .map((match) => (match[1] ?? '').trim())
    .filter((query) => query !== '');
  let prompt: string;
  if (/<user_query(?:\s[^>]*)?>/.test(joined)) prompt = queries.join('\n\n');
  else {
    prompt = stripLeadingReminders(joined).trim();
    if (isWrapperText(prompt)) prompt = '';
  }
  return prompt === '' && images > 0 ? imagePlaceholder(images) : prompt;
}

function resultText(output: unknown): string {
  if (typeof output === 'string') return output;
  if (Array.isArray(output)) return blockText(output);
  const object = asObject(output);
  if (!object) return '';
  const text = textOf(object.text);
  if (text !== undefined) return text;
  if (object.type === 'image') return imagePlaceholder(1);
  if (typeof object.data === 'string') return object.data;
  return object.data === undefined ? '' : JSON.stringify(object.data);
}

export function parseWorkBuddySession(text: string, options: FileConverterOptions): ImportedConversation | undefined {
  const notes = new Notes();
  let sessionId: string | undefined;
  let cwd: string | undefined;
  let aiTitle: string | undefined;
  const rows: JsonObject[] = [];
  for (const record of jsonLines(text, notes)) {
    sessionId ??= nonEmpty(record.sessionId);
    cwd ??= nonEmpty(record.cwd);
    if (record.type === 'ai-title') aiTitle = nonBlank(record.aiTitle) ?? aiTitle;
    if (record.type === 'file-history-snapshot' || record.type === undefined || record.id === undefined) continue;
    rows.push(record);
  }

  const list = new TurnList();
  let model: string | undefined;
  let first: number | undefined;
  let last: number | undefined;
  for (const row of rows.length > 0 ? resolveBranch(rows, notes) : []) {
    const time = toMillis(row.timestamp);
    if (time !== undefined) {
      first ??= time;
      last = time;
    }
    if (isUserMessage(row)) {
      const prompt = userPrompt(row.content);
      if (prompt !== '') list.open(prompt, time);
      continue;
    }
    const turn = list.current;
    if (!turn) continue;
    if (row.type === 'message' && row.role === 'assistant') {
      const provider = asObject(row.providerData) ?? {};
      const named = nonBlank(provider.requestModelName) ?? nonBlank(provider.model);
      if (named && named !== 'default-model') model = named;
      if (time !== undefined) turn.answerAt = time;
      if (row.status === 'incomplete') turn.interrupted = true;
      list.addText('text', blockText(row.content));
    } else if (row.type === 'reasoning') {
      list.addText('think', blockText(row.content) || blockText(row.summary));
    } else if (row.type === 'function_call') {
      const id = nonEmpty(row.callId);
      const name = nonEmpty(row.name) ?? 'unknown';
      if (name === 'Agent') notes.raise('workbuddySubagents');
      list.addTool({ ...(id ? { id } : {}), name, args: toolArgsObject(row.arguments), status: 'done' }, id);
      if (time !== undefined) turn.answerAt = time;
    } else if (row.type === 'function_call_result') {
      const tool = list.tool(row.callId);
      if (!tool) continue;
      const result = resultText(row.output);
      if (result) tool.resultText = result;
      const status = textOf(row.status) ?? '';
      if (status !== '' && status !== 'completed') {
        tool.status = 'failed';
        tool.error = result || toolIncompleteText(status);
      }
      if (time !== undefined) turn.answerAt = time;
    }
  }

  const turns = list.finished();
  const firstTurn = turns[0];
  if (!firstTurn) return undefined;
  const createdAt = first ?? options.fallbackAt ?? options.now ?? Date.now();
  return conversation({
    origin: 'workbuddy',
    originId: sessionId ?? options.fallbackId,
    title: aiTitle ?? titleFromPrompt(firstTurn.prompt),
    cwd,
    model,
    createdAt,
    updatedAt: last ?? options.fallbackAt ?? createdAt,
    turns,
    sourceFile: options.sourceFile,
    notes: notes.texts(),
  });
}
