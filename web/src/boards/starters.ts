/**
 * What the empty board view of a workspace offers: starter suggestions found in the workspace's
 * files, and a ready board made from the actions of a Codex environment file.
 */
import { t } from '../core/i18n/i18n';
import { normalizeRoot, type BoardHost } from './host';

const READ_MAX = 64_000;
const LIST_MAX = 100;
export const CODEX_FILE = '.codex/environments/environment.toml';

export interface BoardStarter {
  id: 'release' | 'docker' | 'dev' | 'make' | 'vscode' | 'git';
  icon: string;
  title: string;
  detail: string;
  ask: string;
}

export interface CodexAction {
  name?: string;
  icon?: string;
  command?: string;
  platform?: string;
}

async function readText(host: BoardHost, path: string): Promise<string | undefined> {
  try {
    return await host.deps.native<string>('workspace_read_text', { path, maxBytes: READ_MAX });
  } catch {
    return undefined;
  }
}

async function listNames(host: BoardHost, path: string): Promise<string[]> {
  try {
    const entries = await host.deps.native<{ name: string }[]>('workspace_list_dir', { path, maxEntries: LIST_MAX });
    return entries.map((e) => e.name).slice(0, LIST_MAX);
  } catch {
    return [];
  }
}

const COMPOSE = /^(docker-)?compose\.ya?ml$/i;
const DEV_SCRIPT = /^(dev|start|build|test|lint|typecheck|check|e2e)/;
const MAKE_TARGET = /^([A-Za-z0-9][A-Za-z0-9._-]*)\s*:(?!=)/;

function packageScripts(text: string | undefined): string[] {
  if (text === undefined) return [];
  try {
    const parsed = JSON.parse(text) as { scripts?: unknown };
    if (!parsed.scripts || typeof parsed.scripts !== 'object') return [];
    return Object.keys(parsed.scripts).filter((name) => DEV_SCRIPT.test(name));
  } catch {
    return [];
  }
}

function makeTargets(text: string | undefined): string[] {
  if (text === undefined) return [];
  const out: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    const m = MAKE_TARGET.exec(line);
    if (m && m[1] !== 'PHONY' && !out.includes(m[1]!)) out.push(m[1]!);
  }
  return out;
}

/**
 * Codex environment actions: `[[actions]]` starts one, another table header ends it; values may
 * be triple-quoted over several lines, JSON strings in double quotes, literal in single quotes,
 * or bare. A double-quoted value that is not a JSON string fails the whole parse.
 */
export function parseCodexActions(text: string): CodexAction[] {
  const actions: CodexAction[] = [];
  let current: CodexAction | undefined;
  const lines = text.split(/\r?\n/);
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.trim();
    if (line === '[[actions]]') {
      current = {};
      actions.push(current);
      continue;
    }
    if (line.startsWith('[')) {
      current = undefined;
      continue;
    }
    if (!current) continue;
    const m = /^(name|icon|command|platform)\s*=\s*(.*)$/.exec(line);
    if (!m) continue;
    const key = m[1] as keyof CodexAction;
    const raw = m[2]!;
    let value: string;
    const triple = raw.startsWith('"""') ? '"""' : raw.startsWith("'''") ? "'''" : undefined;
    if (triple) {
      let rest = raw.slice(3);
      const parts: string[] = [];
      for (;;) {
        const end = rest.indexOf(triple);
        if (end >= 0) {
          parts.push(rest.slice(0, end));
          break;
        }
        parts.push(rest);
        i++;
        if (i >= lines.length) break;
        rest = lines[i]!;
      }
      value = parts.join('\n').replace(/^\n/, '');
    } else if (raw.startsWith('"')) {
      const parsed = JSON.parse(raw.replace(/\s+#.*$/, '')) as unknown;
      if (typeof parsed !== 'string') throw new Error('not a string');
      value = parsed;
    } else if (raw.startsWith("'")) {
      const end = raw.indexOf("'", 1);
      value = end < 0 ? raw.slice(1) : raw.slice(1, end);
    } else value = raw;
    current[key] = value;
  }
  return actions.filter((a) => a.name && a.command);
}

/** Up to four suggestions and the number of Codex actions. */
export async function boardStarters(
  host: BoardHost,
  workspaceId: string,
  rootIn: string,
): Promise<{ starters: BoardStarter[]; codex: number }> {
  const remote = host.remoteBoards();
  if (remote)
    return (await remote.op('starters', { workspaceId, root: rootIn })) as {
      starters: BoardStarter[];
      codex: number;
    };
  const root = normalizeRoot(rootIn);
  const [pkg, makefile, codexText, tasks, rootNames, scriptNames] = await Promise.all([
    readText(host, `${root}/package.json`),
    readText(host, `${root}/Makefile`),
    readText(host, `${root}/${CODEX_FILE}`),
    readText(host, `${root}/.vscode/tasks.json`),
    listNames(host, root),
    listNames(host, `${root}/scripts`),
  ]);
  const codex = codexText === undefined ? 0 : parseCodexActions(codexText).length;
  const starters: BoardStarter[] = [];
  const release = scriptNames.filter((name) => /release|deploy|publish|ship/i.test(name));
  if (release.length)
    starters.push({
      id: 'release',
      icon: 'rocket',
      title: t('boards:empty.release.title'),
      detail: t('boards:empty.found', {
        what: release
          .slice(0, 2)
          .map((n) => `scripts/${n}`)
          .join('、'),
      }),
      ask: t('boards:empty.ask.release', { names: release.slice(0, 3).join(', ') }),
    });
  const compose = rootNames.find((name) => COMPOSE.test(name));
  if (compose)
    starters.push({
      id: 'docker',
      icon: 'server',
      title: t('boards:empty.docker.title'),
      detail: t('boards:empty.found', { what: compose }),
      ask: t('boards:empty.ask.docker', { file: compose }),
    });
  const dev = packageScripts(pkg).slice(0, 5);
  if (dev.length)
    starters.push({
      id: 'dev',
      icon: 'terminal',
      title: t('boards:empty.dev.title'),
      detail: t('boards:empty.namesIn', { names: dev.join('、'), file: 'package.json' }),
      ask: t('boards:empty.ask.dev', { names: dev.join(', ') }),
    });
  const targets = makeTargets(makefile).slice(0, 5);
  if (targets.length)
    starters.push({
      id: 'make',
      icon: 'hammer',
      title: t('boards:empty.make.title'),
      detail: t('boards:empty.namesIn', { names: targets.join('、'), file: 'Makefile' }),
      ask: t('boards:empty.ask.make', { names: targets.join(', ') }),
    });
  if (tasks !== undefined && !dev.length)
    starters.push({
      id: 'vscode',
      icon: 'list-checks',
      title: t('boards:empty.vscode.title'),
      detail: '.vscode/tasks.json',
      ask: t('boards:empty.ask.vscode'),
    });
  if (rootNames.includes('.git'))
    starters.push({
      id: 'git',
      icon: 'git-branch',
      title: t('boards:empty.git.title'),
      detail: t('boards:empty.git.detail'),
      ask: t('boards:empty.ask.git'),
    });
  return { starters: starters.slice(0, 4), codex };
}

const CODEX_ICONS: Record<string, string> = {
  run: 'play',
  test: 'test-tube',
  build: 'hammer',
  debug: 'bug',
  deploy: 'rocket',
};

/** A board action id from a name, unique among `taken`. */
export function codexActionId(name: string, taken: Set<string>): string {
  const slug =
    name
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '') || 'action';
  let id = slug.slice(0, 40);
  for (let n = 2; taken.has(id); n++) id = `${slug.slice(0, 36)}-${n}`;
  taken.add(id);
  return id;
}

export function platformName(platform: string = typeof process !== 'undefined' ? process.platform : ''): string {
  return platform === 'darwin' ? 'darwin' : platform === 'win32' ? 'win32' : 'linux';
}

export function codexBoard(actions: CodexAction[]): {
  board: Record<string, unknown>;
  skill: string;
} {
  const taken = new Set<string>();
  const items = actions.map((a) => {
    const id = codexActionId(a.name!, taken);
    return {
      id,
      title: a.name!,
      icon: CODEX_ICONS[(a.icon ?? '').toLowerCase()] ?? 'play',
      kind: /\b(dev|start|serve|watch)\b/i.test(a.command!) ? 'service' : 'task',
      run: a.command!.trim(),
    };
  });
  const board = {
    version: 1,
    title: t('boards:empty.codexBoardTitle'),
    icon: 'play',
    actions: items,
    header: items.slice(0, 2).map((a) => ({ action: a.id })),
    tiles: [],
  };
  const names = items.map((a) => a.title).join(', ');
  const skill = [
    '---',
    'name: codex-actions',
    `description: A workspace board with the actions imported from ${CODEX_FILE} (${names}). Use it when the user asks to run one of them.`,
    '---',
    '',
    '# Codex actions',
    '',
    `These actions come from \`${CODEX_FILE}\`. Run one with \`workspace_board run\` so that it shows on the board.`,
    '',
    ...items.map((a) => `- ${a.id}: \`${a.run}\``),
    '',
    'To change the board, edit board.json with the file tools and call `workspace_board check`; the design rules are in the skill `workspace-board`.',
    '',
  ].join('\n');
  return { board, skill };
}

/** Writes the "codex-actions" board; answers its key, or nothing when no action is for this system. */
export async function importCodexActions(
  host: BoardHost,
  workspaceId: string,
  rootIn: string,
  platform = platformName(),
): Promise<string | undefined> {
  const remote = host.remoteBoards();
  if (remote) return ((await remote.op('importCodex', { workspaceId, root: rootIn })) as string | null) ?? undefined;
  const root = normalizeRoot(rootIn);
  const text = await host.deps.native<string>('workspace_read_text', {
    path: `${root}/${CODEX_FILE}`,
    maxBytes: READ_MAX,
  });
  const actions = parseCodexActions(text).filter((a) => !a.platform || a.platform === platform);
  if (!actions.length) return undefined;
  const { board, skill } = codexBoard(actions);
  const dir = `${root}/.quorvik/skills/codex-actions`;
  const write = (path: string, content: string) =>
    host.deps.native('workspace_write_bytes', {
      path,
      contents: Array.from(new TextEncoder().encode(content)),
      workspaceRoots: [root],
    });
  await write(`${dir}/board.json`, `${JSON.stringify(board, null, 2)}\n`);
  await write(`${dir}/SKILL.md`, skill);
  const key = `${workspaceId}::${root}::codex-actions`;
  // Its buttons are commands from a file of the workspace: a person enables them in the review.
  host.requireReview(key);
  await host.scan(workspaceId);
  return key;
}
