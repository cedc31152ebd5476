/**
 * Turning a board command into the shell line that runs, its environment and its display text,
 * and reading what a data source printed.
 */
import type { BoardCommand } from './manifest';
import { paramEnvName } from './manifest';

export type ShellFlavor = 'posix' | 'powershell';

const SAFE_POSIX = /^[A-Za-z0-9_@%+=:,./-]+$/;

export function quoteShellArg(value: string, flavor: ShellFlavor = 'posix'): string {
  if (flavor === 'powershell') return `'${value.replace(/'/g, "''")}'`;
  if (value !== '' && SAFE_POSIX.test(value)) return value;
  return `'${value.replace(/'/g, "'\\''")}'`;
}

const PLACEHOLDER = /\{([A-Za-z_][A-Za-z0-9_-]*)\}/g;
const WHOLE = /^\{([A-Za-z_][A-Za-z0-9_-]*)\}$/;

export interface BuildOptions {
  boardDir: string;
  root: string;
  params?: Record<string, string>;
  flavor?: ShellFlavor;
}

/** The shell line of a command: every value is quoted, so no value can change what runs. */
export function buildBoardCommand(command: BoardCommand, options: BuildOptions): string {
  const flavor = options.flavor ?? 'posix';
  const quote = (value: string) => quoteShellArg(value, flavor);
  if ('line' in command) {
    return command.line.replace(PLACEHOLDER, (whole, name: string) =>
      name === 'board' ? quote(options.boardDir) : name === 'root' ? quote(options.root) : whole,
    );
  }
  const parts = command.argv.map((element) => {
    const whole = WHOLE.exec(element);
    if (whole && whole[1] !== 'board' && whole[1] !== 'root') {
      const value = options.params?.[whole[1]!];
      if (value === undefined) throw new Error(`parameter "${whole[1]}" has no value`);
      return quote(value);
    }
    for (const match of element.matchAll(PLACEHOLDER)) {
      if (match[1] !== 'board' && match[1] !== 'root')
        throw new Error(`placeholder {${match[1]}} must be a whole argument`);
    }
    const filled = element.replace(PLACEHOLDER, (_text, name: string) =>
      name === 'board' ? options.boardDir : options.root,
    );
    return quote(filled);
  });
  const line = parts.join(' ');
  return flavor === 'powershell' ? `& ${line}` : line;
}

/** QV_BOARD_DIR, QV_BOARD_ROOT and one QV_PARAM_<ID> per parameter value. */
export function boardEnv(boardDir: string, root: string, params: Record<string, string> = {}): Record<string, string> {
  const env: Record<string, string> = { QV_BOARD_DIR: boardDir, QV_BOARD_ROOT: root };
  for (const [id, value] of Object.entries(params)) env[paramEnvName(id)] = value;
  return env;
}

/** The command as dialogs and the agent show it. */
export function displayBoardCommand(command: BoardCommand, params: Record<string, string> = {}): string {
  if ('line' in command) return command.line;
  return command.argv
    .map((element) => {
      const whole = WHOLE.exec(element);
      if (whole && params[whole[1]!] !== undefined) return quoteShellArg(params[whole[1]!]!);
      return /\s/.test(element) ? `"${element}"` : element;
    })
    .join(' ');
}

export type ToneClass = 'ok' | 'warn' | 'bad' | 'info' | 'run' | 'off' | 'unknown';
export type Tone = 'ok' | 'warn' | 'bad';

const TONE_WORDS: Record<ToneClass, string[]> = {
  ok: 'ok up healthy online success succeeded passed pass active enabled green good ready done normal valid 正常 成功 在线 健康 通过 已启用 有效 完成 已完成 可用'.split(
    ' ',
  ),
  warn: 'warn warning degraded attention yellow slow stale expiring partial 警告 降级 注意 待处理 即将过期 偏慢 部分可用'.split(
    ' ',
  ),
  bad: 'bad error down fail failed failure critical danger red offline expired broken dead unreachable timeout 异常 故障 失败 离线 宕机 已过期 欠费 不可用 超时 已耗尽'.split(
    ' ',
  ),
  info: ['info', 'focus', 'new'],
  run: 'running pending queued in_progress progress building deploying starting 运行中 进行中 排队中 部署中'.split(' '),
  off: 'off disabled paused stopped inactive skipped cancelled canceled retired 停用 已停用 暂停 已暂停 已停止 已退役 已跳过'.split(
    ' ',
  ),
  unknown: ['unknown', 'muted', 'n/a', 'na', '-', '未知'],
};
const TONE_INDEX = new Map<string, ToneClass>();
for (const [tone, words] of Object.entries(TONE_WORDS) as [ToneClass, string[]][])
  for (const word of words) TONE_INDEX.set(word, tone);

export function toneClass(value: unknown): ToneClass | undefined {
  if (typeof value !== 'string') return undefined;
  const key = value.trim().toLowerCase();
  return key ? TONE_INDEX.get(key) : undefined;
}

export function toneOf(value: unknown): Tone {
  const cls = toneClass(value);
  return cls === 'bad' ? 'bad' : cls === 'warn' ? 'warn' : 'ok';
}

export interface SourceValue {
  value: unknown;
  tone?: Tone;
  summary?: string;
  at: number;
  durationMs: number;
}

/** Empty → null; not JSON → the text; {data, tone|summary} → an envelope; other JSON as is. */
export function parseSourceOutput(text: string): Pick<SourceValue, 'value' | 'tone' | 'summary'> {
  if (!text.trim()) return { value: null };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { value: text.replace(/\s+$/, '') };
  }
  if (
    typeof parsed === 'object' &&
    parsed !== null &&
    !Array.isArray(parsed) &&
    'data' in parsed &&
    ('tone' in parsed || 'summary' in parsed)
  ) {
    const envelope = parsed as { data: unknown; tone?: unknown; summary?: unknown };
    const out: Pick<SourceValue, 'value' | 'tone' | 'summary'> = { value: envelope.data };
    if (envelope.tone !== undefined) out.tone = toneOf(envelope.tone);
    if (typeof envelope.summary === 'string') out.summary = envelope.summary.slice(0, 200);
    return out;
  }
  return { value: parsed };
}
