// Turning the model's `visualize` arguments into one update, repairing what models commonly get
// wrong. Strict for the tool (errors are answered to the model), lenient for live previews.
import {
  SECTION_KINDS,
  STATUSES,
  STEP_STATES,
  TONES,
  type SectionKind,
  type SectionOp,
  type StepOp,
  type StepState,
  type VisualFact,
  type VisualStatus,
  type VisualTone,
  type VisualUpdate,
} from './types';

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const PARAM_TAG = /<parameter name="([^"]+)">/;

/** An id: a letter, then at most 63 letters, digits, "_" or "-"; "#" and blanks dropped. */
export function cleanVisualId(v: unknown): string | undefined {
  if (typeof v !== 'string') return undefined;
  const id = v.trim().replace(/^#/, '').trim();
  return /^[A-Za-z][A-Za-z0-9_-]{0,63}$/.test(id) ? id : undefined;
}

function emptyValue(v: unknown): boolean {
  return v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0);
}

/** Further arguments some models write inside a string as `<parameter name="x">value` tags. */
export function recoverParameterTags(args: Obj): Obj {
  const out: Obj = { ...args };
  for (const key of Object.keys(args)) {
    const value = args[key];
    if (typeof value !== 'string' || !/<\/[A-Za-z_:-]+>/.test(value) || !PARAM_TAG.test(value)) continue;
    const parts = value.split(/<parameter name="([^"]+)">/);
    out[key] = (parts[0] as string).replace(/(\s*<\/[A-Za-z_:-]+>\s*)+$/, '');
    for (let i = 1; i + 1 < parts.length; i += 2) {
      const name = parts[i] as string;
      let raw: unknown = (parts[i + 1] as string).replace(/(\s*<\/[A-Za-z_:-]+>\s*)+$/, '').trim();
      if (!emptyValue(out[name])) continue;
      const text = raw as string;
      if (text.startsWith('[') || text.startsWith('{')) {
        try {
          raw = JSON.parse(text);
        } catch {
          continue;
        }
      } else if (text === 'true' || text === 'false') {
        raw = text === 'true';
      }
      out[name] = raw;
    }
  }
  return out;
}

const STATE_WORDS: Record<string, StepState> = {
  pending: 'todo',
  queued: 'todo',
  waiting: 'todo',
  planned: 'todo',
  not_started: 'todo',
  in_progress: 'doing',
  running: 'doing',
  active: 'doing',
  working: 'doing',
  started: 'doing',
  current: 'doing',
  completed: 'done',
  complete: 'done',
  finished: 'done',
  success: 'done',
  succeeded: 'done',
  ok: 'done',
  passed: 'done',
  failed: 'error',
  failure: 'error',
  fail: 'error',
  cancelled: 'blocked',
  canceled: 'blocked',
  stuck: 'blocked',
};

export function normaliseStepState(v: unknown): StepState | undefined | null {
  if (v === undefined || v === null || v === '') return undefined;
  if (typeof v !== 'string') return null;
  if ((STEP_STATES as readonly string[]).includes(v)) return v as StepState;
  const word = v
    .trim()
    .toLowerCase()
    .replace(/[\s-]+/g, '_');
  if ((STEP_STATES as readonly string[]).includes(word)) return word as StepState;
  return STATE_WORDS[word] ?? null;
}

export type ParseResult = { ok: true; update: VisualUpdate } | { ok: false; error: string };

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

export function parseVisualArgs(input: unknown, lenient = false): ParseResult {
  const args = recoverParameterTags(isObj(input) ? input : {});
  const top: Obj = { ...args };
  // Header fields given inside a section entry belong to the page.
  let rawSections: unknown = args.sections;
  if (Array.isArray(rawSections)) {
    rawSections = rawSections.filter((s) => {
      if (!isObj(s) || typeof s.html === 'string') return true;
      const header = ['lede', 'status', 'facts', 'progress'].filter((k) => s[k] !== undefined);
      if (header.length === 0) return true;
      for (const k of header) if (top[k] === undefined) top[k] = s[k];
      return false;
    });
  }
  let progress: unknown = top.progress;
  if (isObj(progress))
    progress = isObj(progress.steps) ? [progress.steps] : Array.isArray(progress.steps) ? progress.steps : [progress];

  const update: VisualUpdate = { ops: [], steps: [], restart: top.restart === true, bare: top.bare === true };
  const fail = (error: string): ParseResult => ({ ok: false, error });

  if (rawSections !== undefined && rawSections !== null) {
    if (!Array.isArray(rawSections)) {
      if (!lenient) return fail('`sections` must be an array of {id, html} (or {id, remove: true}).');
      rawSections = [];
    }
    const seen = new Set<string>();
    const removed = new Set<string>();
    for (const [n, entry] of (rawSections as unknown[]).entries()) {
      if (!isObj(entry)) {
        if (lenient) continue;
        return fail(`sections[${n}] must be an object {id, html}.`);
      }
      const id = cleanVisualId(entry.id);
      const html = str(entry.html);
      const heading = str(entry.heading)?.trim();
      const hasHtml = html !== undefined && html.trim() !== '';
      if (!id && !hasHtml && !heading) {
        if (lenient) continue;
        return fail(
          `sections[${n}] needs an \`id\`: a short name starting with a letter (letters, digits, - or _), e.g. "flow", "causes", "next".`,
        );
      }
      if (id && seen.has(id) && !(removed.has(id) && entry.remove !== true)) {
        if (lenient) continue;
        return fail(`sections[${n}]: id "${id}" appears twice in this call; give each section one entry.`);
      }
      if (entry.remove === true && id) {
        seen.add(id);
        removed.add(id);
        update.ops.push({ remove: true, id });
        continue;
      }
      const kind = (SECTION_KINDS as readonly string[]).includes(String(entry.kind))
        ? (entry.kind as SectionKind)
        : undefined;
      if (!hasHtml && !heading && !kind) {
        if (lenient) continue;
        return fail(`sections[${n}] (id "${id}") has no \`html\`. To delete a section pass {id, remove: true}.`);
      }
      if (id) {
        if (removed.has(id)) removed.delete(id);
        seen.add(id);
      }
      const op: SectionOp = { put: true, id: id ?? '' };
      if (!id) op.autoId = true;
      if (hasHtml) op.html = html;
      if (kind) op.sectionKind = kind;
      if (heading) op.heading = heading;
      const before = cleanVisualId(entry.before);
      if (before) op.before = before;
      update.ops.push(op);
    }
  }

  if (progress !== undefined && progress !== null) {
    const list = Array.isArray(progress) ? progress : [];
    const seen = new Set<string>();
    for (const [n, entry] of list.entries()) {
      if (!isObj(entry)) {
        if (lenient) continue;
        return fail(`progress[${n}] must be an object {id, title, state}.`);
      }
      const id = cleanVisualId(entry.id);
      if (!id) {
        if (lenient) continue;
        return fail(
          `progress[${n}] needs an \`id\` (letters, digits, - or _, starting with a letter), e.g. "fetch", "test".`,
        );
      }
      if (seen.has(id)) {
        if (lenient) continue;
        return fail(`progress[${n}]: id "${id}" appears twice in this call.`);
      }
      seen.add(id);
      if (entry.remove === true) {
        update.steps.push({ stepRemove: true, id });
        continue;
      }
      const state = normaliseStepState(entry.state);
      if (state === null) {
        if (lenient) continue;
        return fail(`progress[${n}].state must be one of todo, doing, done, blocked, error.`);
      }
      const op: StepOp = { step: true, id };
      const title = str(entry.title)?.trim();
      if (title) op.title = title;
      if (state) op.state = state;
      const result = str(entry.result)?.trim();
      if (result) op.result = result;
      const detail = str(entry.detail);
      if (detail && detail.trim()) op.detail = detail;
      const before = cleanVisualId(entry.before);
      if (before) op.before = before;
      update.steps.push(op);
    }
  }

  const lede = str(top.lede)?.trim();
  if (lede) update.lede = lede;
  if ((STATUSES as readonly string[]).includes(String(top.status))) update.status = top.status as VisualStatus;
  if (Array.isArray(top.facts)) {
    const facts: VisualFact[] = [];
    for (const f of top.facts) {
      if (!isObj(f)) continue;
      const value = f.value === undefined || f.value === null ? '' : String(f.value).trim();
      if (!value) continue;
      const fact: VisualFact = { value, label: String(f.label ?? '').trim() };
      if ((TONES as readonly string[]).includes(String(f.tone))) fact.tone = f.tone as VisualTone;
      facts.push(fact);
    }
    update.facts = facts;
  }
  const head = str(top.head);
  if (head && head.trim()) update.head = head;
  return { ok: true, update };
}
