/**
 * The crash scene in words: the labelled facts the crash page lists and copies, and the plain
 * text that travels with a feedback report.
 */
import type { CrashScene } from '../../core/crash';
import { t } from '../../core/i18n/i18n';

export interface CrashFact {
  label: string;
  value: string;
}

export const CRASH_SCENE_MAX = 2_400;
const ERROR_LINE_MAX = 400;
const FROZEN_BEAT_MS = 20_000;

const two = (n: number) => String(n).padStart(2, '0');
const clock = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
const localTime = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${clock(d)}`;
};

const label = (key: string) => t(`system:crashScene.label.${key}`);

/** A span in seconds, minutes or hours (one decimal), in the page's language. */
export function crashDuration(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  if (seconds < 60) return t('system:crashScene.seconds', { count: Math.floor(seconds) });
  const minutes = seconds / 60;
  if (minutes < 60) return t('system:crashScene.minutes', { count: Math.round(minutes) });
  const hours = Math.round((minutes / 60) * 10) / 10;
  return t('system:crashScene.hours', { count: hours });
}

interface DetailParts {
  model?: string;
  ram?: string;
  flags: string[];
  rest: string[];
}

/** Splits "key=value" tokens of a crash detail into hardware facts, flags and the rest. */
function splitDetail(detail: string | undefined): DetailParts {
  const parts: DetailParts = { flags: [], rest: [] };
  for (const token of (detail ?? '').split(/\s+/).filter(Boolean)) {
    const eq = token.indexOf('=');
    const key = eq > 0 ? token.slice(0, eq) : '';
    const value = eq > 0 ? token.slice(eq + 1) : '';
    if (key === 'model') parts.model = value;
    else if (key === 'ram') parts.ram = value;
    else if (key === 'thermal') {
      if (value !== 'nominal') parts.flags.push(token);
    } else if (key === 'lowpower') {
      if (value === 'on') parts.flags.push(token);
    } else parts.rest.push(token);
  }
  return parts;
}

function kindText(kind: string, detail: string | undefined): string {
  if (kind === 'boot_failed') return t('system:crashScene.kind.bootFailed');
  if (kind === 'memory_limit' || (detail ?? '').includes('out_of_memory')) return t('system:crashScene.kind.memory');
  if (kind === 'render_unresponsive') return t('system:crashScene.kind.unresponsive');
  if (kind === 'browser_exited') return t('system:crashScene.kind.browserExited');
  if (kind === 'render_killed') return t('system:crashScene.kind.killed');
  return t('system:crashScene.kind.crashed');
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);

function environmentText(env: unknown): string {
  if (!env || typeof env !== 'object') return '';
  const e = env as Record<string, unknown>;
  const theme = text(e.theme);
  const layout = text(e.layout);
  const parts = [
    theme && layout && layout !== theme ? `${theme}/${layout}` : theme || layout,
    e.dark === true ? 'dark' : 'light',
    e.glass === false ? 'glass off' : 'glass on',
    text(e.viewport),
    e.online === false ? 'offline' : '',
  ];
  return parts.filter(Boolean).join(' · ');
}

export function crashSceneFacts(scene: CrashScene): CrashFact[] {
  const facts: CrashFact[] = [];
  const previous = scene.previous;
  const started = num(previous?.startedAt);
  let time = localTime(scene.atMs);
  if (previous && started !== undefined)
    time += ` · ${t('system:crashScene.upFor', { duration: crashDuration(scene.atMs - started) })}`;
  facts.push({ label: label('time'), value: time });

  const detail = splitDetail(scene.detail);
  facts.push({
    label: label('type'),
    value: `${kindText(scene.kind, scene.detail)} (${[scene.kind, ...detail.rest].join(' · ')})`,
  });
  if (scene.recentCount > 1)
    facts.push({ label: label('frequency'), value: t('system:crashScene.frequency', { count: scene.recentCount }) });
  const beat = num(scene.beatAgoMs);
  if (beat !== undefined)
    facts.push({
      label: label('heartbeat'),
      value: t(beat > FROZEN_BEAT_MS ? 'system:crashScene.beforeFrozen' : 'system:crashScene.before', {
        duration: crashDuration(beat),
      }),
    });
  const input = num(previous?.lastInputAt);
  if (input !== undefined && input <= scene.atMs)
    facts.push({
      label: label('input'),
      value: t('system:crashScene.before', { duration: crashDuration(scene.atMs - input) }),
    });
  if (previous) {
    if (previous.route) facts.push({ label: label('page'), value: previous.route });
    const busy = Array.isArray(previous.busy) ? previous.busy.map(String) : [];
    const running =
      busy.length === 0
        ? t('system:crashScene.none')
        : busy.slice(0, 3).join(', ') +
          (busy.length > 3 ? t('system:crashScene.more', { count: busy.length - 3 }) : '');
    facts.push({ label: label('tasks'), value: running });
    const memory = previous.memory as { usedMB?: unknown; limitMB?: unknown } | undefined;
    const used = num(memory?.usedMB);
    const limit = num(memory?.limitMB);
    const nodes = num(previous.domNodes);
    const memoryParts = [
      used !== undefined || limit !== undefined ? `${used ?? '?'} / ${limit ?? '?'} MB` : '',
      nodes !== undefined ? t('system:crashScene.domNodes', { count: nodes }) : '',
    ].filter(Boolean);
    if (memoryParts.length) facts.push({ label: label('memory'), value: memoryParts.join(' · ') });
    const version = text(previous.appVersion);
    if (version) facts.push({ label: label('version'), value: version });
  }
  const device = [detail.model, text(previous?.device), detail.ram, ...detail.flags].filter(Boolean);
  if (device.length) facts.push({ label: label('device'), value: device.join(' · ') });
  const environment = environmentText(previous?.env);
  if (environment) facts.push({ label: label('environment'), value: environment });
  return facts;
}

function errorLines(scene: CrashScene): string[] {
  const lines = scene.bootErrors?.length
    ? scene.bootErrors.map(String)
    : (scene.previous?.errors ?? []).map((entry) => {
        const e = (entry ?? {}) as Record<string, unknown>;
        return `${text(e.at)} ${text(e.source)}: ${text(e.message)}`;
      });
  return lines.map((line) => `  ${line.length > ERROR_LINE_MAX ? line.slice(0, ERROR_LINE_MAX) : line}`);
}

function trailLines(scene: CrashScene): string[] {
  return (scene.previous?.trail ?? []).flatMap((entry) => {
    const e = (entry ?? {}) as Record<string, unknown>;
    const at = num(e.at);
    return at === undefined ? [] : [`  ${clock(new Date(at))} ${text(e.event)}`];
  });
}

/**
 * The scene as plain text within `max` characters: the facts, the recent errors and the trail;
 * the trail loses its oldest lines first, and a text too long even without it is cut.
 */
export function crashSceneText(scene: CrashScene, max = CRASH_SCENE_MAX): string {
  const head = [
    `[${t('system:crashScene.title')}]`,
    ...crashSceneFacts(scene).map((fact) => `${fact.label}: ${fact.value}`),
    `${t('system:crashScene.recentErrors')}:`,
    ...errorLines(scene),
    `${t('system:crashScene.trail')}:`,
  ].join('\n');
  const trail = trailLines(scene);
  // Lengths of the trail's newest lines, so the kept tail is found without rebuilding the text.
  let length = head.length;
  let keep = 0;
  for (let i = trail.length - 1; i >= 0; i--) {
    const next = length + 1 + trail[i]!.length;
    if (next > max) break;
    length = next;
    keep += 1;
  }
  if (head.length > max) return `${head.slice(0, max - 1)}…`;
  return keep ? `${head}\n${trail.slice(trail.length - keep).join('\n')}` : head;
}
