/** Saved site recipes: the store, the steps recorded per conversation, and their descriptions. */
import type { DocBackend } from '../../model/catalog/docBackend';
import { getHost } from '../../core/host/nativeHost';

export interface RecipeStep {
  action?: string;
  url?: string;
  target?: Record<string, unknown>;
  value?: string;
  key?: string;
  text?: string;
  timeout_ms?: number;
  expression?: string;
  attr?: string;
  all?: boolean;
  as?: string;
  [key: string]: unknown;
}

export interface BrowserRecipe {
  name: string;
  host: string;
  description: string;
  params: string[];
  steps: RecipeStep[];
  savedAt: number;
}

/** host → name → recipe. */
export type RecipeStore = Record<string, Record<string, BrowserRecipe>>;

const STORE_FILE = 'browser-recipes.json';
const RECORDED_LIMIT = 100;
const LOCAL_KEY = 'quorvik.browserRecipes';

/**
 * The store is the whole key-value file: its top-level keys are hosts. The browser host keeps it
 * under one key of the page's settings storage.
 */
export function hostRecipeBackend(settings: Pick<Storage, 'getItem' | 'setItem'>): DocBackend {
  return {
    async read() {
      const host = getHost();
      if (host.kind === 'web') {
        const text = settings.getItem(LOCAL_KEY);
        return text ? (JSON.parse(text) as unknown) : {};
      }
      const doc = await host.kv.load(STORE_FILE, { autoSave: false });
      return Object.fromEntries(await doc.entries());
    },
    async write(store) {
      const host = getHost();
      if (host.kind === 'web') {
        settings.setItem(LOCAL_KEY, JSON.stringify(store));
        return;
      }
      const doc = await host.kv.load(STORE_FILE, { autoSave: false });
      const hosts = store as RecipeStore;
      for (const key of await doc.keys()) if (!(key in hosts)) await doc.delete(key);
      for (const [key, value] of Object.entries(hosts)) await doc.set(key, value);
      await doc.save();
    },
  };
}

/**
 * What the browser tool keeps across its calls: the saved recipes (in `backend`), the steps
 * recorded per conversation, and the last clicked ref per conversation and tab.
 */
export class BrowserMemory {
  private readonly recorded = new Map<string, { host: string; step: RecipeStep }[]>();
  /** Keyed by the session id and the tab joined with "|", for the hint when a repeated click changes nothing. */
  readonly lastClicked = new Map<string, string>();

  constructor(private readonly backend: DocBackend) {}

  async load(): Promise<RecipeStore> {
    const doc = await this.backend.read();
    return doc && typeof doc === 'object' ? (doc as RecipeStore) : {};
  }

  async save(store: RecipeStore): Promise<void> {
    await this.backend.write(store);
  }

  record(sessionId: string, url: string, step: RecipeStep, host = hostOf(url)): void {
    if (!sessionId || !host) return;
    const list = this.recorded.get(sessionId) ?? [];
    list.push({ host, step });
    if (list.length > RECORDED_LIMIT) list.splice(0, list.length - RECORDED_LIMIT);
    this.recorded.set(sessionId, list);
  }

  /** The unbroken run of the session's latest steps on `host`, oldest first. */
  recordedStepsFor(sessionId: string, host: string): RecipeStep[] {
    const list = this.recorded.get(sessionId) ?? [];
    const out: RecipeStep[] = [];
    for (let i = list.length - 1; i >= 0 && list[i]!.host === host; i--) out.unshift(list[i]!.step);
    return out;
  }
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

// --- placeholders and descriptions ------------------------------------------------------------

const PLACEHOLDER = /\{\{\s*([A-Za-z_][A-Za-z0-9_-]*)\s*\}\}/g;

function eachString(value: unknown, visit: (text: string) => void): void {
  if (typeof value === 'string') visit(value);
  else if (Array.isArray(value)) value.forEach((v) => eachString(v, visit));
  else if (value && typeof value === 'object') Object.values(value).forEach((v) => eachString(v, visit));
}

/** Placeholder names in order of first appearance, each once. */
export function placeholderNames(steps: unknown): string[] {
  const names: string[] = [];
  eachString(steps, (text) => {
    for (const match of text.matchAll(PLACEHOLDER)) if (!names.includes(match[1]!)) names.push(match[1]!);
  });
  return names;
}

/**
 * Fills the placeholders whose param is given; the value goes in escaped as inside a JSON string and
 * the steps are read back, so quotes and backslashes arrive unchanged. Names without a value are missing.
 */
export function substituteParams(
  steps: RecipeStep[],
  params: Record<string, unknown>,
): { steps: RecipeStep[]; missing: string[] } {
  const missing: string[] = [];
  const text = JSON.stringify(steps).replace(PLACEHOLDER, (whole, name: string) => {
    const value = params[name];
    if (value === undefined || value === null) {
      if (!missing.includes(name)) missing.push(name);
      return whole;
    }
    return JSON.stringify(typeof value === 'string' ? value : JSON.stringify(value)).slice(1, -1);
  });
  return { steps: JSON.parse(text) as RecipeStep[], missing };
}

export function describeLocator(locator: unknown): string {
  if (!locator || typeof locator !== 'object') return JSON.stringify(locator ?? null);
  const l = locator as Record<string, unknown>;
  let text: string;
  if (l.label !== undefined) text = `field "${String(l.label)}"`;
  else if (l.role !== undefined && l.name !== undefined) text = `${String(l.role)} "${String(l.name)}"`;
  else if (l.text !== undefined) text = `text "${String(l.text)}"`;
  else if (l.css !== undefined) text = `css ${String(l.css)}`;
  else text = JSON.stringify(l);
  if (typeof l.nth === 'number') text += ` (#${l.nth + 1})`;
  return text;
}

export function describeStep(step: RecipeStep): string {
  const target = describeLocator(step.target);
  switch (step.action) {
    case 'goto':
      return `goto ${String(step.url ?? '')}`;
    case 'click':
      return `click ${target}`;
    case 'fill':
      return `fill ${target} = ${JSON.stringify(step.value ?? '')}`;
    case 'select':
      return `select ${JSON.stringify(step.value ?? '')} in ${target}`;
    case 'key':
      return `key ${String(step.key ?? '')}`;
    case 'wait_for':
      return step.text ? `wait for text "${String(step.text)}"` : `wait for ${target}`;
    case 'extract':
      return `extract ${step.attr ?? 'text'} of ${target}${step.as ? ` as ${String(step.as)}` : ''}`;
    case 'eval':
      return `eval ${[...String(step.expression ?? '')].slice(0, 60).join('')}`;
    default:
      return `${String(step.action ?? '(no action)')} ${JSON.stringify(step)}`;
  }
}
