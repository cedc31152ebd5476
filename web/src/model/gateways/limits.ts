import { modelKind } from '../catalog/modelKind';
import { collatorCompare } from '../../core/collator';

export interface ModelSpec {
  maxInput: number;
  maxOutput: number;
}

type Pair = [number, number];

const EXACT: Record<string, Pair> = {
  'qwen-plus-2025-01-25': [131072, 8192],
  'qwen-plus-2025-04-28': [131072, 8192],
  'qwen-plus-2025-07-14': [131072, 8192],
  'qwen3-max-preview': [262144, 65536],
};

const BASE: Record<string, Pair> = {
  'gpt-4o': [128000, 16384],
  'gpt-4o-mini': [128000, 16384],
  'gpt-4.1': [1047576, 32768],
  'gpt-4.1-mini': [1047576, 32768],
  'gpt-4.1-nano': [1047576, 32768],
  o1: [200000, 100000],
  o3: [200000, 100000],
  'o3-mini': [200000, 100000],
  'o4-mini': [200000, 100000],
  'o1-mini': [128000, 65536],
  'gpt-5': [400000, 128000],
  'gpt-5-mini': [400000, 128000],
  'gpt-5-nano': [400000, 128000],
  'gpt-5.1': [400000, 128000],
  'gpt-5.2': [400000, 128000],
  'gpt-5.4': [1050000, 128000],
  'claude-sonnet-4-5': [200000, 64000],
  'claude-sonnet-4': [200000, 64000],
  'claude-opus-4': [200000, 32000],
  'claude-opus-4-1': [200000, 32000],
  'claude-opus-4-5': [200000, 64000],
  'claude-haiku-4-5': [200000, 64000],
  'claude-sonnet-4-6': [1000000, 128000],
  'claude-3-5-sonnet': [200000, 8192],
  'claude-3-5-haiku': [200000, 8192],
  'claude-3-7-sonnet': [200000, 64000],
  'deepseek-chat': [128000, 8192],
  'deepseek-reasoner': [128000, 65536],
  'deepseek-v4-pro': [1000000, 384000],
  'qwen-long': [10000000, 8192],
  'qwen-max': [32768, 8192],
  'qwen-turbo': [1000000, 8192],
  'glm-4-long': [1000000, 4096],
  'glm-4.5': [131072, 98304],
  'glm-4.6': [204800, 131072],
  'moonshot-v1-8k': [8192, 4096],
  'moonshot-v1-32k': [32768, 4096],
  'moonshot-v1-128k': [131072, 4096],
  'kimi-k2': [131072, 16384],
  'grok-4': [256000, 32768],
  'gemini-2.5-pro': [1048576, 65536],
  'gemini-2.5-flash': [1048576, 65536],
};

const FAMILY: [RegExp, Pair][] = [
  [/^claude-(opus|sonnet|fable|mythos|haiku)-([5-9]|4-[6-9])/, [1000000, 128000]],
  [/^claude/, [200000, 64000]],
  [/^gpt-6/, [1050000, 128000]],
  [/^gpt-5\.[4-9]/, [1050000, 128000]],
  [/^gpt-5/, [400000, 128000]],
  [/^gpt-4\.1/, [1047576, 32768]],
  [/^gpt-4/, [128000, 16384]],
  [/^o[1-9]/, [200000, 100000]],
  [/^gemini/, [1048576, 65536]],
  [/^grok/, [256000, 32768]],
  [/deepseek-v4/, [1000000, 384000]],
  [/deepseek/, [128000, 8192]],
  [/^qwen3-coder/, [262144, 65536]],
  [/^qwen3/, [131072, 32768]],
  [/^glm-4\.[5-9]/, [131072, 98304]],
  [/^glm/, [128000, 4096]],
  [/^kimi|moonshot/, [131072, 16384]],
  [/qwen/, [131072, 8192]],
  [/^text-embedding-3|^text-embedding-ada/, [8191, 1]],
];

const SUFFIXES = [
  '-thinking',
  '-openai-compact',
  '-vision-preview',
  '-highspeed',
  '-lightning',
  '-xhigh',
  '-high',
  '-medium',
  '-low',
  '-minimal',
];

export function modelBaseId(modelId: string): string {
  const id = (modelId.split('/').pop() ?? '').trim().toLowerCase();
  let base = id;
  for (;;) {
    let next = base.replace(/-20\d{6}$/, '');
    for (const s of [...SUFFIXES, ...(/^(gpt-|claude-)/.test(base) ? ['-max'] : [])]) {
      if (next.endsWith(s) && next.length > s.length) {
        next = next.slice(0, -s.length);
        break;
      }
    }
    if (next === base || !next) break;
    base = next;
  }
  return base;
}

/** Context window and output limit of a model id: official table entries, then family patterns. */
export function modelSpecs(modelId: string): { spec: ModelSpec; source: 'official' | 'family' } | undefined {
  const id = (modelId.split('/').pop() ?? '').trim().toLowerCase();
  const base = modelBaseId(modelId);
  const pair = (p: Pair) => ({ maxInput: p[0], maxOutput: p[1] });
  const official = EXACT[id] ?? BASE[base] ?? BASE[id];
  if (official) return { spec: pair(official), source: 'official' };
  for (const candidate of [id, base]) {
    const hit = FAMILY.find(([re]) => re.test(candidate));
    if (hit) return { spec: pair(hit[1]), source: 'family' };
  }
  return undefined;
}

const WEIGHTS: [RegExp, number][] = [
  [/claude-fable/i, 100],
  [/claude-opus/i, 100],
  [/claude-sonnet/i, 99],
  [/^gpt-[56]/i, 95],
  [/gemini-.*pro/i, 90],
  [/codex/i, 85],
  [/deepseek/i, 80],
  [/^qwen3/i, 75],
  [/^glm-[45]/i, 72],
  [/^kimi|moonshot/i, 70],
  [/claude/i, 65],
  [/gemini/i, 60],
  [/^grok/i, 58],
  [/minimax|doubao/i, 55],
  [/^o[0-9]/i, 50],
  [/^gpt-4/i, 40],
];
const PENALTY = /thinking|preview|exp|-mini|-nano|-lite|-flash|-turbo|instruct|search/i;
const compareNames = collatorCompare('en', { numeric: true });

/** The models probed first and suggested in pickers: the best of each family, two per family at most. */
export function recommendedModels(ids: string[], count = 6): string[] {
  const scored = ids
    .filter((id) => modelKind(id) === 'chat')
    .map((id) => {
      const last = id.split('/').pop() ?? id;
      const family = WEIGHTS.findIndex(([re]) => re.test(last));
      const score = (family >= 0 ? (WEIGHTS[family]?.[1] ?? 10) : 10) - (PENALTY.test(last) ? 30 : 0);
      return { id, last, family, score };
    })
    .sort((a, b) => b.score - a.score || compareNames(b.last, a.last));
  const out: string[] = [];
  const perFamily = new Map<number, number>();
  for (const m of scored) {
    if (out.length >= count) break;
    if (m.family >= 0) {
      const n = perFamily.get(m.family) ?? 0;
      if (n >= 2) continue;
      perFamily.set(m.family, n + 1);
    }
    out.push(m.id);
  }
  for (const m of scored) {
    if (out.length >= count) break;
    if (!out.includes(m.id)) out.push(m.id);
  }
  return out;
}
