/** Small readers shared by the converters of the five import sources. */
import { t } from '../core/i18n/i18n';
import type { ImportedConversation, ImportedSegment, ImportedTool, ImportedTurn } from './types';

export type JsonObject = Record<string, unknown>;

export function asObject(value: unknown): JsonObject | undefined {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as JsonObject) : undefined;
}

/** The text parsed as JSON when that gives an object (not an array). */
export function jsonObject(text: unknown): JsonObject | undefined {
  if (typeof text !== 'string') return undefined;
  try {
    return asObject(JSON.parse(text));
  } catch {
    return undefined;
  }
}

export function textOf(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/** A string that is not empty. */
export function nonEmpty(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** A string that is not blank, trimmed. */
export function nonBlank(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;
}

/** The readable text of a message content value. */
export function blockText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    const pieces: string[] = [];
    for (const member of content) {
      const piece =
        typeof member === 'string'
          ? member
          : (textOf(asObject(member)?.text) ?? textOf(asObject(member)?.thinking) ?? undefined);
      if (piece) pieces.push(piece);
    }
    return pieces.join('\n');
  }
  return textOf(asObject(content)?.text) ?? '';
}

const OPENING_TAG = /^<([A-Za-z][A-Za-z0-9_:-]*)(?:\s[^>]*)?>/;

/** Command echoes, reminders and injected context: a tag-wrapped text, never a prompt. */
export function isWrapperText(text: string): boolean {
  const trimmed = text.trim();
  const open = OPENING_TAG.exec(trimmed);
  const name = open?.[1];
  if (!open || !name || !/[_-]/.test(name)) return false;
  if (trimmed.endsWith(`</${name}>`)) return true;
  const firstLine = (trimmed.split('\n', 1)[0] ?? '').trim();
  return firstLine === open[0];
}

const LEADING_REMINDERS = /^(?:\s*<system-reminder(?:\s[^>]*)?>[\s\S]*?<\/system-reminder>)+\s*/;

export function stripLeadingReminders(text: string): string {
  return text.replace(LEADING_REMINDERS, '');
}

const TITLE_MAX = 40;

export function titleFromPrompt(prompt: string): string {
  const plain = prompt
    .replace(/```[\s\S]*?```/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  if (!plain) return t('migration:parser.importedConversation');
  const chars = Array.from(plain);
  return chars.length > TITLE_MAX ? `${chars.slice(0, TITLE_MAX).join('')}…` : plain;
}

/** Epoch milliseconds from seconds, milliseconds or a date text; 0 and the unreadable give nothing. */
export function toMillis(value: unknown): number | undefined {
  let ms: number | undefined;
  if (typeof value === 'number' && Number.isFinite(value)) {
    ms = Math.round(value < 1e11 ? value * 1000 : value);
  } else if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Date.parse(value.trim());
    ms = Number.isNaN(parsed) ? undefined : parsed;
  }
  return ms === 0 ? undefined : ms;
}

export function toolArgsObject(value: unknown): Record<string, unknown> {
  const object = asObject(value);
  if (object) return object;
  if (typeof value !== 'string' || value.trim() === '') return {};
  return jsonObject(value) ?? { input: value };
}

export function imagePlaceholder(count: number): string {
  return count === 1 ? t('migration:parser.imagePlaceholder') : t('migration:parser.imagesPlaceholder', { count });
}

export function toolFailedText(): string {
  return t('migration:parser.toolFailed');
}

export function toolIncompleteText(status: string): string {
  return t('migration:parser.toolIncomplete', { status });
}

export type NoteKey =
  | 'invalidJsonLine'
  | 'claudeSidechains'
  | 'codexEncryptedReasoning'
  | 'cursorMissingBubbles'
  | 'cursorToolResults'
  | 'workbuddySubagents'
  | 'workbuddyGap'
  | 'workbuddyFork'
  | 'zcodeSubagents'
  | 'zcodeOversized';

/** The notes raised for one session, in the order first raised. */
export class Notes {
  private readonly keys = new Set<NoteKey>();
  raise(key: NoteKey): void {
    this.keys.add(key);
  }
  texts(): string[] | undefined {
    return this.keys.size === 0 ? undefined : [...this.keys].map((key) => t(`migration:parser.note.${key}`));
  }
}

/** Each non-blank line parsed once; lines that are not JSON objects raise a note. */
export function jsonLines(text: string, notes: Notes): JsonObject[] {
  const records: JsonObject[] = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const record = jsonObject(line);
    if (record) records.push(record);
    else notes.raise('invalidJsonLine');
  }
  return records;
}

function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i;

/** The id of a session file without one inside: Codex files carry a UUID in their names. */
export function fallbackIdFromPath(path: string, codex: boolean): string {
  const name = fileName(path);
  if (codex) {
    const uuid = UUID.exec(name);
    if (uuid) return uuid[0];
  }
  return name.replace(/\.jsonl$/i, '');
}

/** Turns as they are built: the open turn and the tool calls it may still get results for. */
export class TurnList {
  readonly turns: ImportedTurn[] = [];
  private readonly tools = new Map<string, ImportedTool>();

  get current(): ImportedTurn | undefined {
    return this.turns[this.turns.length - 1];
  }

  open(prompt: string, promptAt: number | undefined): ImportedTurn {
    const turn: ImportedTurn = { prompt, segments: [] };
    if (promptAt !== undefined) turn.promptAt = promptAt;
    this.turns.push(turn);
    this.tools.clear();
    return turn;
  }

  add(segment: ImportedSegment): void {
    this.current?.segments.push(segment);
  }

  addText(kind: 'text' | 'think', text: string | undefined): void {
    const trimmed = text?.trim();
    if (trimmed) this.add({ kind, text: trimmed });
  }

  addTool(tool: ImportedTool, key: string | undefined): void {
    this.add({ kind: 'tool', tool });
    if (key) this.tools.set(key, tool);
  }

  tool(key: unknown): ImportedTool | undefined {
    return typeof key === 'string' ? this.tools.get(key) : undefined;
  }

  /** The turns with a non-blank prompt. */
  finished(): ImportedTurn[] {
    return this.turns.filter((turn) => turn.prompt.trim() !== '');
  }
}

/** Drops members without a value, so records carry only what the source gave. */
export function compact<T extends object>(record: T): T {
  for (const key of Object.keys(record) as (keyof T)[]) {
    if (record[key] === undefined) delete record[key];
  }
  return record;
}

export function conversation(record: ImportedConversation): ImportedConversation {
  return compact({ ...record, updatedAt: Math.max(record.createdAt, record.updatedAt) });
}
