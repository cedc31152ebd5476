/** Which hooks an event selects: the matcher against the match value, and a tool event's `if`. */

const TOOL_ALIASES: Record<string, string> = {
  web_search: 'search_web',
  scheduler_create: 'scheduler',
  scheduler_update: 'scheduler',
  scheduler_list: 'scheduler',
  scheduler_delete: 'scheduler',
  lsp_install: 'lsp',
  quorvik_checkin: 'quorvik_account',
};

export function canonicalToolName(name: string): string {
  return TOOL_ALIASES[name] ?? name;
}

const LIST_FORM = /^[A-Za-z0-9_\-\s,|]*$/;

// Every tool call tests the matchers of its event; each expression is compiled once.
const compiled = new Map<string, RegExp | string>();

function compiledMatcher(matcher: string): RegExp | string {
  let entry = compiled.get(matcher);
  if (entry === undefined) {
    try {
      entry = new RegExp(matcher);
    } catch (error) {
      entry = (error as Error).message;
    }
    if (compiled.size > 1000) compiled.clear();
    compiled.set(matcher, entry);
  }
  return entry;
}

/** The error of a matcher that can never match, else undefined. */
export function validateMatcher(matcher: string | undefined): string | undefined {
  if (!matcher || matcher === '*' || LIST_FORM.test(matcher)) return undefined;
  const expression = compiledMatcher(matcher);
  return typeof expression === 'string' ? expression : undefined;
}

export function matcherMatches(matcher: string | undefined, value: string | undefined): boolean {
  if (!matcher || matcher === '*' || value === undefined) return true;
  if (LIST_FORM.test(matcher)) {
    const items = matcher
      .split(/[|,]/)
      .map((s) => s.trim())
      .filter(Boolean);
    if (!items.length) return true;
    const wanted = canonicalToolName(value);
    return items.some((item) => canonicalToolName(item) === wanted);
  }
  const expression = compiledMatcher(matcher);
  if (typeof expression === 'string') return false;
  return expression.test(value) || (value === 'search_web' && expression.test('web_search'));
}

const CONDITION = /^([A-Za-z][A-Za-z0-9_]*)(?:\(([\s\S]*)\))?$/;
const BAD_FORMAT = 'Expected tool(pattern) or a bare tool name, e.g. run_shell(git *)';

export function parseHookCondition(text: string): { tool: string; pattern?: string } | null {
  const m = CONDITION.exec(text.trim());
  if (!m) return null;
  return m[2] === undefined ? { tool: m[1]! } : { tool: m[1]!, pattern: m[2] };
}

export function validateCondition(text: string | undefined): string | undefined {
  if (!text || !text.trim()) return undefined;
  return parseHookCondition(text) ? undefined : BAD_FORMAT;
}

const CONDITION_FIELDS: Record<string, string> = {
  run_shell: 'command',
  write_file: 'path',
  read_file: 'path',
  edit: 'path',
  open_url: 'url',
  search_web: 'query',
  task: 'task',
};
const FALLBACK_FIELDS = ['command', 'path', 'file_path', 'url', 'query', 'name'];

function conditionGlob(pattern: string): RegExp | null {
  let source = '^';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === '*') {
      source += '.*';
      if (pattern[i + 1] === '*') i++;
    } else if (c === '?') source += '.';
    else source += c.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
  }
  try {
    return new RegExp(`${source}$`, 's');
  } catch {
    return null;
  }
}

/** A missing or unparsable condition passes (fail-open). */
export function conditionMatches(condition: string | undefined, tool: string | undefined, input: unknown): boolean {
  if (!condition || !condition.trim()) return true;
  const parsed = parseHookCondition(condition);
  if (!parsed) return true;
  if (tool === undefined || canonicalToolName(parsed.tool) !== canonicalToolName(tool)) return false;
  if (parsed.pattern === undefined) return true;
  const args = (typeof input === 'object' && input !== null ? input : {}) as Record<string, unknown>;
  const primary = CONDITION_FIELDS[canonicalToolName(tool)];
  const value = [primary, ...FALLBACK_FIELDS]
    .filter((k): k is string => !!k)
    .map((k) => args[k])
    .find((v): v is string => typeof v === 'string' && v.length > 0);
  if (value === undefined) return false;
  const glob = conditionGlob(parsed.pattern);
  return glob ? glob.test(value) : true;
}
