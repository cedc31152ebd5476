/** Codex rollout files: one JSON record per line. */
import {
  asObject,
  blockText,
  conversation,
  isWrapperText,
  jsonLines,
  jsonObject,
  nonEmpty,
  Notes,
  textOf,
  titleFromPrompt,
  toMillis,
  toolArgsObject,
  TurnList,
  type JsonObject,
} from './convertHelpers';
import { t } from '../core/i18n/i18n';
import type { FileConverterOptions, ImportedConversation } from './types';

const REQUEST_HEADING = '## My request for Codex:';
const NOT_USER_THREADS = new Set(['subagent', 'guardian_review', 'memory_consolidation']);

interface Meta {
  sessionId?: string;
  startedAt?: number;
  cliVersion?: string;
  notUserThread: boolean;
}

function notUserThread(payload: JsonObject): boolean {
  const source = asObject(payload.source);
  if (source && Object.keys(source).some((key) => /^(subagent|sub_agent|internal)$/i.test(key))) return true;
  return typeof payload.thread_source === 'string' && NOT_USER_THREADS.has(payload.thread_source);
}

function cwdElement(text: string): string | undefined {
  const match = /<cwd>([\s\S]*?)<\/cwd>/.exec(text);
  return match?.[1]?.trim() || undefined;
}

/** The text of a tool call's output item. */
function outputText(output: unknown): string {
  if (typeof output === 'string') return textOf(jsonObject(output)?.output) ?? output;
  if (Array.isArray(output)) return blockText(output);
  const object = asObject(output);
  if (!object) return '';
  return textOf(object.output) ?? textOf(object.content) ?? blockText(object.content);
}

function shellCommand(action: unknown): string {
  const command = asObject(action)?.command;
  if (Array.isArray(command)) return command.join(' ');
  return textOf(command) ?? '';
}

export function parseCodexSession(text: string, options: FileConverterOptions): ImportedConversation | undefined {
  const notes = new Notes();
  const list = new TurnList();
  let meta: Meta | undefined;
  let cwd: string | undefined;
  let model: string | undefined;
  let lastSeen: number | undefined;

  const takeMeta = (found: Meta, foundCwd: unknown): void => {
    meta ??= found;
    cwd ??= nonEmpty(foundCwd);
  };

  for (const line of jsonLines(text, notes)) {
    const type = line.type;
    let item: JsonObject | undefined;
    let time: number | undefined;
    if ('record_type' in line && !('type' in line)) continue;
    if (type === 'session_meta') {
      const payload = asObject(line.payload) ?? {};
      takeMeta(
        {
          sessionId: nonEmpty(payload.id) ?? nonEmpty(payload.session_id),
          startedAt: toMillis(payload.timestamp) ?? toMillis(line.timestamp),
          cliVersion: nonEmpty(payload.cli_version),
          notUserThread: notUserThread(payload),
        },
        payload.cwd,
      );
      continue;
    } else if (type === 'response_item') {
      item = asObject(line.payload);
      time = toMillis(line.timestamp);
      if (!item) continue;
    } else if (type === 'turn_context') {
      const payload = asObject(line.payload) ?? {};
      model = nonEmpty(payload.model) ?? model;
      cwd ??= nonEmpty(payload.cwd);
      continue;
    } else if (type === 'event_msg' || type === 'world_state') {
      continue;
    } else if (typeof type === 'string' && type !== '') {
      item = line;
      time = toMillis(line.timestamp);
    } else if (type === undefined && 'id' in line && 'timestamp' in line) {
      takeMeta({ sessionId: nonEmpty(line.id), startedAt: toMillis(line.timestamp), notUserThread: false }, line.cwd);
      continue;
    } else {
      continue;
    }
    if (time !== undefined) lastSeen = time;
    handleItem(item, time ?? lastSeen);
  }

  function handleItem(item: JsonObject, at: number | undefined): void {
    const turn = list.current;
    switch (item.type) {
      case 'message': {
        const body = blockText(item.content);
        if (item.role === 'user') {
          const trimmed = body.trim();
          const instructions = trimmed.startsWith('# AGENTS.md instructions') && body.includes('<INSTRUCTIONS>');
          if (trimmed === '' || isWrapperText(body) || instructions) {
            cwd ??= cwdElement(body);
            return;
          }
          const at_ = body.indexOf(REQUEST_HEADING);
          const prompt = (at_ >= 0 ? body.slice(at_ + REQUEST_HEADING.length) : body).trim();
          if (prompt) list.open(prompt, at);
        } else if (item.role === 'assistant' && turn) {
          list.addText('text', body);
          if (at !== undefined) turn.answerAt = at;
        }
        return;
      }
      case 'reasoning': {
        if (!turn) return;
        const summary = blockText(item.summary);
        if (summary.trim()) list.addText('think', summary);
        else if ('encrypted_content' in item) notes.raise('codexEncryptedReasoning');
        return;
      }
      case 'function_call':
      case 'custom_tool_call':
      case 'local_shell_call': {
        if (!turn) return;
        const key = nonEmpty(item.call_id) ?? nonEmpty(item.id);
        const shell = item.type === 'local_shell_call';
        list.addTool(
          {
            ...(key !== undefined ? { id: key } : {}),
            name: shell ? 'run_shell' : (nonEmpty(item.name) ?? 'unknown'),
            args: shell
              ? { command: shellCommand(item.action) }
              : toolArgsObject(item.type === 'custom_tool_call' ? item.input : item.arguments),
            status: 'done',
          },
          key,
        );
        return;
      }
      case 'function_call_output':
      case 'custom_tool_call_output': {
        const tool = list.tool(item.call_id);
        if (!tool) return;
        const result = outputText(item.output);
        if (result) tool.resultText = result;
        if (/Process exited with code [1-9]/.test(result)) {
          tool.status = 'failed';
          tool.error = t('migration:parser.nonZeroExit');
        }
        return;
      }
      case 'web_search_call': {
        if (!turn) return;
        const query = asObject(item.action)?.query;
        list.addTool(
          {
            ...(nonEmpty(item.id) !== undefined ? { id: nonEmpty(item.id) } : {}),
            name: 'search_web',
            args: query !== undefined ? { query } : {},
            status: item.status === 'failed' ? 'failed' : 'done',
          },
          undefined,
        );
        return;
      }
      default:
        return;
    }
  }

  const turns = list.finished();
  const firstTurn = turns[0];
  if (!firstTurn || meta?.notUserThread) return undefined;
  const now = options.now ?? Date.now();
  const createdAt = meta?.startedAt ?? firstTurn.promptAt ?? options.fallbackAt ?? now;
  return conversation({
    origin: 'codex',
    originId: meta?.sessionId ?? options.fallbackId,
    title: titleFromPrompt(firstTurn.prompt),
    cwd,
    model,
    createdAt,
    updatedAt: lastSeen ?? options.fallbackAt ?? createdAt,
    turns,
    clientVersion: meta?.cliVersion,
    sourceFile: options.sourceFile,
    notes: notes.texts(),
  });
}
