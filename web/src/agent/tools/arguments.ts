/** Parsing the model's argument text and mapping legacy and foreign tool names. */

export type ParsedArguments =
  { args: Record<string, unknown>; error?: undefined } | { args: Record<string, unknown>; error: string };

const RESEND =
  '\nResend the whole call with valid JSON (every array needs its `[`, nested objects keep their key, strings escape `\\"` and newlines).';
const NOT_OBJECT = 'The arguments must be a JSON object with the parameter names as keys, so the tool did not run.';

/** The character position a JSON parse error names, when the engine reports one. */
function errorPosition(message: string, text: string): number | undefined {
  const position = /position (\d+)/.exec(message);
  if (position) return Number(position[1]);
  const lineColumn = /line (\d+) column (\d+)/.exec(message);
  if (lineColumn) {
    const lines = text.split('\n');
    const line = Number(lineColumn[1]);
    let offset = 0;
    for (let i = 0; i < line - 1 && i < lines.length; i += 1) offset += lines[i]!.length + 1;
    return offset + Number(lineColumn[2]) - 1;
  }
  if (/Unexpected end of JSON input/.test(message)) return text.length;
  return undefined;
}

function parseLevel(text: string, depth: number): ParsedArguments {
  const trimmed = text.trim() || '{}';
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    let out = `The arguments are not valid JSON, so the tool did not run: ${message}.`;
    const position = errorPosition(message, trimmed);
    if (position !== undefined) {
      out += `\nNear the error (⟨HERE⟩ marks the position):\n${trimmed.slice(Math.max(0, position - 80), position)}⟨HERE⟩${trimmed.slice(position, position + 80)}`;
    }
    return { args: {}, error: out + RESEND };
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { args: {}, error: NOT_OBJECT };
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record);
  if (depth === 0 && keys.length === 1 && keys[0] === 'arguments' && typeof record.arguments === 'string') {
    return parseLevel(record.arguments, depth + 1);
  }
  return { args: record };
}

export function parseToolArguments(text: string): ParsedArguments {
  return parseLevel(String(text ?? ''), 0);
}

export function resolveToolAlias(
  name: string,
  args: Record<string, unknown>,
): { name: string; args: Record<string, unknown> } {
  switch (name) {
    case 'scheduler_create':
    case 'scheduler_update':
    case 'scheduler_list':
      return { name: 'scheduler', args: { ...args, action: name.slice('scheduler_'.length) } };
    case 'scheduler_delete': {
      const action = typeof args.action === 'string' && args.action ? args.action : 'delete';
      return { name: 'scheduler', args: { ...args, action } };
    }
    case 'lsp_install': {
      const { name: server, ...rest } = args;
      return { name: 'lsp', args: { ...rest, operation: 'install', server } };
    }
    case 'quorvik_checkin':
      return { name: 'quorvik_account', args: { ...args, section: 'checkin' } };
    case 'web_search':
      return { name: 'search_web', args };
    default:
      return { name, args };
  }
}

export function canonicalToolName(name: string): string {
  return resolveToolAlias(name, {}).name;
}

export const TOOL_NAME_HINTS: Readonly<Record<string, string>> = {
  glob: 'list_dir (list directories level by level) or run_shell (rg --files / find)',
  grep: 'run_shell (rg "pattern" -n)',
  read: 'read_file',
  write: 'write_file',
  edit: 'edit',
  multiedit: 'edit (one call per change; send independent edits in the same step)',
  applypatch: 'edit (one call per change; send independent edits in the same step)',
  patch: 'edit (one call per change; send independent edits in the same step)',
  bash: 'run_shell',
  shell: 'run_shell',
  terminal: 'run_shell',
  ls: 'list_dir',
  list: 'list_dir',
  listdirectory: 'list_dir',
  websearch: 'search_web',
  webfetch: 'open_url',
  exportpdf: 'run_shell (pandoc, or a Python script with fpdf2 / reportlab)',
  clipboard: 'run_shell (pbcopy on macOS, clip on Windows, wl-copy / xclip on Linux)',
  enterplanmode:
    '(there is no plan mode: investigate with read-only tools, put the plan in your reply and wait for the go-ahead)',
  exitplanmode: '(there is no plan mode: put the plan in your reply and wait for the go-ahead)',
  task: '(this runtime has no subagents; call the tools yourself step by step)',
};

export function toolPathArgument(args: Record<string, unknown>): string {
  const value = args.path ?? args.file_path ?? args.filePath;
  return value === undefined || value === null ? '' : String(value);
}

/** Hook payloads never carry the values of a command's environment, only its key names. */
export function redactHookToolInput(name: string, args: Record<string, unknown>): Record<string, unknown> {
  if (name !== 'run_shell' && name !== 'run_background' && name !== 'monitor') return args;
  if (!args.env || typeof args.env !== 'object') return args;
  const { env, ...rest } = args;
  return { ...rest, env_keys: Object.keys(env as Record<string, unknown>) };
}

export function approvalDetail(title: string, text: string, limit = 3000): string {
  if (text.length <= limit) return `${title}\n\n${text}`;
  return `${title}\n\n${text.slice(0, limit)}\n… (${text.length - limit} more characters)`;
}
