/**
 * The `meta` of a recorded tool call: what a tool (or the loop around it) leaves for the view
 * beside the text the model reads. Each tool family has its own fields; every reader sees one typed
 * record whose known keys have been checked once, where the call is recorded or a stored row is
 * loaded. Keys this version does not know are kept as they are, so rows written by a newer or an
 * older version survive a load and a save.
 */

type FieldKind = 'string' | 'number' | 'boolean' | 'array' | 'object' | 'stringOrNull' | 'stringOrObject';

/** Fields any tool may carry: outcome, approvals, hooks, spills and the common file facts. */
export interface CommonToolMeta {
  phase?: string;
  /** An unknown tool name the model asked for. */
  requested?: string;
  cancelled?: boolean;
  guardian?: GuardianMetaVerdict[];
  guardianPending?: boolean;
  budgetTruncated?: boolean;
  hookId?: string;
  hookMessage?: string;
  savedTo?: string;
  sessionRefs?: { id?: unknown; title?: unknown }[];
  truncated?: boolean;
  preview?: string;
  path?: string;
  relPath?: string;
  absPath?: string;
  filename?: string;
  bytes?: number;
  chars?: number;
  count?: number;
  total?: number;
  model?: string;
}

/** One verdict of the automatic reviewer, as the card shows it. */
export interface GuardianMetaVerdict {
  outcome?: string;
  riskLevel?: string;
  rationale?: string;
  error?: string;
  toolCalls?: number;
  durationMs?: number;
  credits?: number;
}

export interface ShellToolMeta extends CommonToolMeta {
  command?: string;
  stdout?: string;
  stderr?: string;
  exitCode?: number;
  exitSummary?: string;
  durationMs?: number;
  timedOut?: boolean;
  backgroundRunId?: string | null;
  sandboxed?: boolean;
  shell?: string;
  cwd?: string;
  venvPath?: string;
  risk?: string;
  reason?: string;
  /** The last output of a piped run, while it runs. */
  liveOutput?: string;
}

export interface FileToolMeta extends CommonToolMeta {
  created?: boolean;
  hunk?: Record<string, unknown>;
  edits?: Record<string, unknown>[];
  diagnostics?: string;
  diagnosticsServer?: string;
  diagnosticsCount?: number;
  /** The server's rendered lines (at most ten), when it found something. */
  diagnosticsText?: string;
}

export interface DirToolMeta extends CommonToolMeta {
  /** Listing rows ({name, is_dir}) for a folder, names for a glob. */
  entries?: unknown[];
  dirCount?: number;
}

export interface SearchToolMeta extends CommonToolMeta {
  pattern?: string;
  matchCount?: number;
  fileCount?: number;
  matches?: unknown[];
  files?: unknown[];
}

export interface SubagentToolMeta extends CommonToolMeta {
  description?: string;
  subagentType?: string;
  subagentId?: string;
  subModel?: string;
  subFallbackFrom?: string;
  subCredits?: number;
  subRun?: unknown[];
  subRunOmitted?: number;
  /** The narration so far: {content, tools, truncated}; older rows keep plain text. */
  subTranscript?: string | Record<string, unknown>;
  steps?: number;
  toolCalls?: number;
  budgetNote?: string;
  /** A background run's state: "running", "done" or "failed". */
  background?: string;
  backgroundReport?: string;
  backgroundError?: string;
  /** Parallel dispatch progress. */
  finished?: number;
}

export interface BackgroundToolMeta extends CommonToolMeta {
  taskId?: string;
  killed?: boolean;
  background?: string;
}

export interface TodoToolMeta extends CommonToolMeta {
  todos?: unknown[];
}

export interface QuestionToolMeta extends CommonToolMeta {
  questions?: unknown[];
  answers?: Record<string, unknown>;
  answered?: boolean;
}

export interface MachineToolMeta extends CommonToolMeta {
  os?: string;
  arch?: string;
  shell?: string;
  tools?: unknown[];
  workspace?: string;
}

export interface ImageToolMeta extends CommonToolMeta {
  thumbnail?: string;
  size?: string;
}

export interface SecretToolMeta extends CommonToolMeta {
  secret?: string;
}

/**
 * The meta of a recorded call: the fields of every family (a call's tool decides which it has),
 * and any other key as it was written.
 */
export interface ToolCallMeta
  extends
    ShellToolMeta,
    FileToolMeta,
    DirToolMeta,
    SearchToolMeta,
    SubagentToolMeta,
    BackgroundToolMeta,
    TodoToolMeta,
    QuestionToolMeta,
    MachineToolMeta,
    ImageToolMeta,
    SecretToolMeta {
  [key: string]: unknown;
}

const FIELDS: Record<string, FieldKind> = {
  // common
  phase: 'string',
  requested: 'string',
  cancelled: 'boolean',
  guardian: 'array',
  guardianPending: 'boolean',
  budgetTruncated: 'boolean',
  hookId: 'string',
  hookMessage: 'string',
  savedTo: 'string',
  sessionRefs: 'array',
  truncated: 'boolean',
  preview: 'string',
  path: 'string',
  relPath: 'string',
  absPath: 'string',
  filename: 'string',
  bytes: 'number',
  chars: 'number',
  count: 'number',
  total: 'number',
  model: 'string',
  // shell
  command: 'string',
  stdout: 'string',
  stderr: 'string',
  exitCode: 'number',
  exitSummary: 'string',
  durationMs: 'number',
  timedOut: 'boolean',
  backgroundRunId: 'stringOrNull',
  sandboxed: 'boolean',
  shell: 'string',
  cwd: 'string',
  venvPath: 'string',
  risk: 'string',
  reason: 'string',
  liveOutput: 'string',
  // files
  created: 'boolean',
  hunk: 'object',
  edits: 'array',
  diagnostics: 'string',
  diagnosticsServer: 'string',
  diagnosticsCount: 'number',
  diagnosticsText: 'string',
  // folders and searches
  entries: 'array',
  dirCount: 'number',
  pattern: 'string',
  matchCount: 'number',
  fileCount: 'number',
  matches: 'array',
  files: 'array',
  // subagents and background tasks
  description: 'string',
  subagentType: 'string',
  subagentId: 'string',
  subModel: 'string',
  subFallbackFrom: 'string',
  subCredits: 'number',
  subRun: 'array',
  subRunOmitted: 'number',
  subTranscript: 'stringOrObject',
  steps: 'number',
  toolCalls: 'number',
  budgetNote: 'string',
  background: 'string',
  backgroundReport: 'string',
  backgroundError: 'string',
  finished: 'number',
  taskId: 'string',
  killed: 'boolean',
  // todos and questions
  todos: 'array',
  questions: 'array',
  answers: 'object',
  answered: 'boolean',
  // machine, images, secrets
  os: 'string',
  arch: 'string',
  tools: 'array',
  workspace: 'string',
  thumbnail: 'string',
  size: 'string',
  secret: 'string',
};

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function fits(kind: FieldKind, value: unknown): boolean {
  switch (kind) {
    case 'array':
      return Array.isArray(value);
    case 'object':
      return isPlainObject(value);
    case 'stringOrNull':
      return value === null || typeof value === 'string';
    case 'stringOrObject':
      return typeof value === 'string' || isPlainObject(value);
    default:
      return typeof value === kind;
  }
}

/**
 * The one check of a call's meta. Unknown keys are kept as written; a known key whose value has
 * another type than every writer gives it is left out, since no reader could use it. A meta that
 * passes whole is returned as it is (same object), so a stored row loads unchanged.
 */
export function parseToolMeta(raw: unknown): ToolCallMeta | undefined {
  if (!isPlainObject(raw)) return undefined;
  let out: Record<string, unknown> | undefined;
  for (const [key, value] of Object.entries(raw)) {
    const kind = FIELDS[key];
    if (kind === undefined || value === undefined || fits(kind, value)) continue;
    out ??= { ...raw };
    delete out[key];
  }
  return (out ?? raw) as ToolCallMeta;
}

/** The stored tool list of a loaded message, each entry's meta checked. */
export function parseToolEntriesMeta<T extends { meta?: unknown }>(entries: T[]): T[] {
  let changed = false;
  const out = entries.map((entry) => {
    if (!isPlainObject(entry) || entry.meta === undefined) return entry;
    const meta = parseToolMeta(entry.meta);
    if (meta === entry.meta) return entry;
    changed = true;
    const copy = { ...entry };
    if (meta === undefined) delete copy.meta;
    else copy.meta = meta;
    return copy;
  });
  return changed ? out : entries;
}
