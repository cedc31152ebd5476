/**
 * Quick prompts of the empty chat: the built-in list, a snapshot of the service's list that
 * survives restarts, eligibility by device family and version, and a weighted pick that
 * repeats a category only after every available one was used.
 */
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { i18n } from '../../core/i18n/i18n';
import { BUILTIN_PROMPT_ROWS, PROMPT_CATEGORIES } from './builtinPrompts';

export const QUICK_PROMPTS_KEY = 'quorvik.quick-prompts';

export interface QuickPrompt {
  id: string;
  text: string;
  category: string;
  weight: number;
  platforms: string;
  minVersion: string;
  i18n?: { text?: string; category?: string };
}

type Source = 'builtin' | 'snapshot' | 'server';

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function normalizeWeight(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n) || n < 1) return 10;
  return Math.floor(n);
}

/** Normalises a raw list; entries without text are dropped, later duplicates of a text too. */
export function normalizePrompts(raw: unknown, source: Source): QuickPrompt[] {
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const out: QuickPrompt[] = [];
  raw.forEach((entry, index) => {
    if (!entry || typeof entry !== 'object') return;
    const e = entry as Record<string, unknown>;
    const text = trimmed(e.text);
    if (!text || seen.has(text)) return;
    seen.add(text);
    const id = e.id === undefined || e.id === null || String(e.id) === '' ? `${source}:${index}` : String(e.id);
    const i18nRaw = e.i18n && typeof e.i18n === 'object' ? (e.i18n as Record<string, unknown>) : undefined;
    const i18nText = trimmed(i18nRaw?.text);
    const i18nCategory = trimmed(i18nRaw?.category);
    out.push({
      id,
      text,
      category: trimmed(e.category),
      weight: normalizeWeight(e.weight),
      platforms: trimmed(e.platforms).toLowerCase(),
      minVersion: trimmed(e.minVersion ?? e.min_version),
      ...(i18nText || i18nCategory
        ? { i18n: { ...(i18nText ? { text: i18nText } : {}), ...(i18nCategory ? { category: i18nCategory } : {}) } }
        : {}),
    });
  });
  return out;
}

export function builtinPrompts(language: string): QuickPrompt[] {
  return BUILTIN_PROMPT_ROWS.map(([category, weight, desktop, minVersion, en, zh], index) => {
    const names = PROMPT_CATEGORIES[category]!;
    return {
      id: `builtin:${index}`,
      text: zh,
      category: names.zh,
      weight,
      platforms: desktop ? 'desktop' : '',
      minVersion,
      ...(language === 'zh-CN' ? {} : { i18n: { text: en, category: names.en } }),
    };
  });
}

export function promptText(prompt: QuickPrompt): string {
  return prompt.i18n?.text || prompt.text;
}

/** Numbers compared part by part: a leading "v" and anything from the first "-" are ignored. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) =>
    v
      .replace(/^v/i, '')
      .split('-')[0]!
      .split('.')
      .map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i += 1) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export function isEligible(prompt: QuickPrompt, family: 'desktop' | 'mobile', appVersion: string | undefined): boolean {
  if (
    prompt.platforms &&
    !prompt.platforms
      .split(',')
      .map((p) => p.trim())
      .includes(family)
  )
    return false;
  if (prompt.minVersion && appVersion && compareVersions(appVersion, prompt.minVersion) < 0) return false;
  return true;
}

export function pickPrompts(
  prompts: readonly QuickPrompt[],
  count: number,
  random: () => number = Math.random,
): QuickPrompt[] {
  const candidates = prompts.filter((p) => p.weight > 0);
  const picked: QuickPrompt[] = [];
  const usedCategories = new Set<string>();
  while (picked.length < count && candidates.length > 0) {
    let pool = candidates.filter((p) => !usedCategories.has(p.category));
    if (pool.length === 0) pool = candidates;
    const total = pool.reduce((sum, p) => sum + p.weight, 0);
    let roll = random() * total;
    let choice = pool[pool.length - 1]!;
    for (const p of pool) {
      roll -= p.weight;
      if (roll < 0) {
        choice = p;
        break;
      }
    }
    picked.push(choice);
    usedCategories.add(choice.category);
    candidates.splice(candidates.indexOf(choice), 1);
  }
  return picked;
}

// --- Module state: the current list and the application version --------------------------

let current: QuickPrompt[] | null = null;
let version: string | undefined;
let generation = 0;
const listeners = new Set<() => void>();

function notify(): void {
  generation += 1;
  for (const listener of [...listeners]) listener();
}

function language(): string {
  return i18n.language || 'en-US';
}

export function currentPrompts(): QuickPrompt[] {
  return current ?? builtinPrompts(language());
}

/** Loads the stored list of the service when it was stored in the current language. */
export function loadQuickPromptsSnapshot(storage: Pick<Storage, 'getItem'>): void {
  try {
    const text = storage.getItem(QUICK_PROMPTS_KEY);
    if (!text) return;
    const parsed: unknown = JSON.parse(text);
    let list: QuickPrompt[] = [];
    if (Array.isArray(parsed)) {
      if (language() === 'zh-CN') list = normalizePrompts(parsed, 'snapshot');
    } else if (parsed && typeof parsed === 'object') {
      const { lang, prompts } = parsed as { lang?: unknown; prompts?: unknown };
      if ((lang === 'en-US' || lang === 'zh-CN') && lang === language() && Array.isArray(prompts))
        list = normalizePrompts(prompts, 'snapshot');
    }
    if (list.length > 0) {
      current = list;
      notify();
    }
  } catch {
    // a broken snapshot leaves the built-ins
  }
}

/** Applies the service's answer: a list replaces and is stored; an empty one restores the built-ins. */
export function applyServerPrompts(raw: unknown, storage: Pick<Storage, 'setItem' | 'removeItem'>): void {
  const list = normalizePrompts(raw, 'server');
  try {
    if (list.length > 0) {
      current = list;
      storage.setItem(
        QUICK_PROMPTS_KEY,
        JSON.stringify({
          lang: language(),
          prompts: list.map((p) => ({
            id: p.id,
            text: p.text,
            category: p.category,
            weight: p.weight,
            platforms: p.platforms,
            min_version: p.minVersion,
            i18n: p.i18n,
          })),
        }),
      );
    } else {
      current = null;
      storage.removeItem(QUICK_PROMPTS_KEY);
    }
  } catch {
    // storage failures keep the list in memory
  }
  notify();
}

/**
 * Fetches with the service's request (the account work provides it) and stores the list in
 * `storage`; failures keep the list.
 */
export async function fetchQuickPrompts(
  request: () => Promise<unknown>,
  storage: Pick<Storage, 'setItem' | 'removeItem'>,
): Promise<void> {
  try {
    applyServerPrompts(await request(), storage);
  } catch {
    // keep the current list
  }
}

export function setQuickPromptsVersion(value: string): void {
  const next = /^\d/.test(value) ? value : undefined;
  if (next === version) return;
  version = next;
  notify();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useQuickPrompts(count: number, key: string, family: 'desktop' | 'mobile') {
  const gen = useSyncExternalStore(
    subscribe,
    () => generation,
    () => generation,
  );
  const [shuffles, setShuffles] = useState(0);
  const [lang, setLang] = useState(language());
  useEffect(() => {
    const onChange = () => setLang(language());
    i18n.on('languageChanged', onChange);
    return () => i18n.off('languageChanged', onChange);
  }, []);
  const eligible = useMemo(() => currentPrompts().filter((p) => isEligible(p, family, version)), [gen, family, lang]); // eslint-disable-line react-hooks/exhaustive-deps
  const prompts = useMemo(() => pickPrompts(eligible, count), [eligible, count, key, shuffles]); // eslint-disable-line react-hooks/exhaustive-deps
  return { prompts, shuffle: () => setShuffles((n) => n + 1), canShuffle: eligible.length > count };
}
