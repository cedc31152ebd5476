// The stored side of visual pages: pages read back from recorded `visualize` calls, and the
// version list of a conversation grouped into pages.
import { cleanVisualId } from './parseArgs';
import {
  SECTION_KINDS,
  STATUSES,
  STEP_STATES,
  TONES,
  type VisualFact,
  type VisualPage,
  type VisualSection,
  type VisualStep,
} from './types';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const optString = (v: unknown) => v === undefined || typeof v === 'string';
const oneOf = (list: readonly string[], v: unknown) => typeof v === 'string' && list.includes(v);

function restoreSection(v: unknown): VisualSection | undefined {
  if (!isObj(v) || typeof v.html !== 'string' || cleanVisualId(v.id) !== v.id || !optString(v.heading))
    return undefined;
  if (v.kind !== undefined && (v.kind === 'section' || !oneOf(SECTION_KINDS, v.kind))) return undefined;
  const s: VisualSection = { id: v.id as string, html: v.html };
  if (v.kind !== undefined) s.kind = v.kind as VisualSection['kind'];
  if (v.heading !== undefined) s.heading = v.heading as string;
  return s;
}

function restoreStep(v: unknown): VisualStep | undefined {
  if (!isObj(v) || cleanVisualId(v.id) !== v.id || typeof v.title !== 'string' || !oneOf(STEP_STATES, v.state))
    return undefined;
  if (!optString(v.result) || !optString(v.detail)) return undefined;
  const s: VisualStep = { id: v.id as string, title: v.title, state: v.state as VisualStep['state'] };
  if (v.result !== undefined) s.result = v.result as string;
  if (v.detail !== undefined) s.detail = v.detail as string;
  return s;
}

function restoreFact(v: unknown): VisualFact | undefined {
  if (!isObj(v) || typeof v.value !== 'string' || typeof v.label !== 'string') return undefined;
  if (v.tone !== undefined && !oneOf(TONES, v.tone)) return undefined;
  const f: VisualFact = { value: v.value, label: v.label };
  if (v.tone !== undefined) f.tone = v.tone as VisualFact['tone'];
  return f;
}

/** Every entry of a list restored, or undefined when any one of them is malformed. */
function all<T>(v: unknown, one: (x: unknown) => T | undefined): T[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: T[] = [];
  for (const x of v) {
    const r = one(x);
    if (r === undefined) return undefined;
    out.push(r);
  }
  return out;
}

/**
 * A page read back from storage (a tool result's meta, the remote relay): a well-formed page as a
 * fresh copy, anything else undefined. Older pages (no schema) carry only head and sections.
 */
export function restoreVisualPage(stored: unknown): VisualPage | undefined {
  if (!isObj(stored) || typeof stored.head !== 'string') return undefined;
  const sections = all(stored.sections, restoreSection);
  if (!sections) return undefined;
  if (stored.schema === undefined) return { head: stored.head, sections };
  if (stored.schema !== 2) return undefined;
  const page: VisualPage = { schema: 2, head: stored.head, sections };
  if (stored.bare !== undefined) {
    if (typeof stored.bare !== 'boolean') return undefined;
    if (stored.bare) page.bare = true;
  }
  if (stored.lede !== undefined) {
    if (typeof stored.lede !== 'string') return undefined;
    page.lede = stored.lede;
  }
  if (stored.status !== undefined) {
    if (!oneOf(STATUSES, stored.status)) return undefined;
    page.status = stored.status as VisualPage['status'];
  }
  if (stored.facts !== undefined) {
    const facts = all(stored.facts, restoreFact);
    if (!facts) return undefined;
    page.facts = facts;
  }
  if (stored.progress !== undefined) {
    const progress = all(stored.progress, restoreStep);
    if (!progress) return undefined;
    page.progress = progress;
  }
  if (stored.ledeStale !== undefined) {
    const n = stored.ledeStale;
    if (typeof n !== 'number' || !Number.isInteger(n) || n < 0) return undefined;
    if (n > 0) page.ledeStale = n;
  }
  return page;
}

/** What the view reads of a recorded tool call. */
export interface VisualToolEntry {
  id?: string;
  name: string;
  status: string;
  args?: Record<string, unknown>;
  meta?: unknown;
  startedAt?: number;
}

export interface VisualResultMeta {
  version?: number;
  title: string;
  mode: 'full' | 'edit';
  html?: string;
  page?: VisualPage;
}

/** The meta of a finished `visualize` call, checked; undefined for any other call. */
export function visualResultMeta(entry: VisualToolEntry): VisualResultMeta | undefined {
  if (entry.name !== 'visualize' || entry.status !== 'done' || !isObj(entry.meta)) return undefined;
  const meta = entry.meta;
  const argTitle = typeof entry.args?.title === 'string' ? entry.args.title.trim() : '';
  const out: VisualResultMeta = {
    title: typeof meta.title === 'string' ? meta.title : argTitle,
    mode: meta.mode === 'edit' ? 'edit' : 'full',
  };
  if (typeof meta.version === 'number' && Number.isInteger(meta.version) && meta.version > 0)
    out.version = meta.version;
  if (typeof meta.html === 'string') out.html = meta.html;
  const page = restoreVisualPage(meta.page);
  if (page) out.page = page;
  return out;
}

export interface VisualVersion {
  n: number;
  toolId: string;
  messageKey: string;
  title: string;
  mode: 'full' | 'edit';
  html: string;
  page?: VisualPage;
  /** The stored call lost its html (stored rows keep small metas only); the view loads it again. */
  needsHydrate: boolean;
  startedAt?: number;
}

/** The messages as the chat store holds them: only what the version list reads. */
export interface VisualMessageLike {
  key: string;
  role: string;
  process?: { agentTools?: VisualToolEntry[] };
}

/** Every finished `visualize` call of a conversation, in order. */
export function visualVersions(messages: readonly VisualMessageLike[]): VisualVersion[] {
  const out: VisualVersion[] = [];
  for (const message of messages) {
    if (message.role !== 'assistant') continue;
    for (const entry of message.process?.agentTools ?? []) {
      const meta = visualResultMeta(entry);
      if (!meta) continue;
      const version: VisualVersion = {
        n: meta.version ?? out.length + 1,
        toolId: entry.id ?? '',
        messageKey: message.key,
        title: meta.title,
        mode: meta.mode,
        html: meta.html ?? '',
        needsHydrate: meta.html === undefined,
      };
      if (meta.page) version.page = meta.page;
      if (entry.startedAt !== undefined) version.startedAt = entry.startedAt;
      out.push(version);
    }
  }
  return out;
}

/** The version list grouped into pages: a page starts at every "full" version. */
export function visualPagesOf(versions: readonly VisualVersion[]): VisualVersion[][] {
  const pages: VisualVersion[][] = [];
  for (const v of versions) {
    const current = pages[pages.length - 1];
    if (v.mode === 'full' || !current) pages.push([v]);
    else current.push(v);
  }
  return pages;
}
