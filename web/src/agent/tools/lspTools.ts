/** lsp: a language server's answers about the code, and installing one of the built-in servers. */
import { t } from '../../core/i18n/i18n';
import { rootListing } from '../../core/workspace/workspaces';
import type { ToolResult } from '../turn';
import { refuseDotDot } from './bridge';
import type { ToolContext } from './context';
import { postEditDiagnostics } from './diagnostics';
import { assertMediaPathsInside, resolveRootForPath } from './workspaceHelpers';

export const INSTALLABLE_SERVERS = ['rust-analyzer', 'typescript', 'pyright', 'gopls'] as const;
const POSITION_OPERATIONS = new Set(['hover', 'goToDefinition', 'findReferences']);
const GREP_HINT =
  '\n\n(When this path is blocked, use grep instead: it searches text — less precise than lsp, but does not depend on a language server.)';

interface QueryAnswer {
  server: string;
  count: number;
  text: string;
}

const text = (value: unknown) =>
  typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
/** A 1-based position: anything that converts to a finite number above 0, rounded down ("7" is 7). */
const position = (value: unknown) => {
  if (value === undefined || value === null || typeof value === 'boolean') return undefined;
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : undefined;
};

function header(operation: string, server: string, path: string, count: number, query: string | undefined): string {
  switch (operation) {
    case 'hover':
      return `${server} · ${path}`;
    case 'documentSymbol':
      return `${server} · ${path} · ${count} symbols (line:col, 1-based)`;
    case 'workspaceSymbol':
      return `${server} · ${count} symbols match 「${query ?? ''}」`;
    default:
      return `${server} · ${count} hits · path:line:col (1-based)`;
  }
}

export async function lspTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const operation = text(args.operation).trim();
  if (operation === 'install') return lspInstallTool({ name: args.server ?? args.name }, context);
  const path = text(args.path).trim();
  const query = args.query === undefined || args.query === null ? undefined : text(args.query);
  if (!operation) return { ok: false, content: 'operation cannot be empty', error: 'empty' };
  if (operation === 'workspaceSymbol') {
    if (!query?.trim())
      return {
        ok: false,
        content: 'workspaceSymbol searches symbols by name; it wants query, not path',
        error: 'missing_query',
      };
  } else if (!path) {
    return { ok: false, content: `${operation} needs path`, error: 'missing_path' };
  }
  const line = position(args.line);
  const character = position(args.character);
  if (POSITION_OPERATIONS.has(operation) && (line === undefined || character === undefined)) {
    return {
      ok: false,
      content: `${operation} needs line and character (both 1-based, landing on the symbol)`,
      error: 'missing_position',
    };
  }
  if (path) refuseDotDot(path);
  const { root: firstRoot, workspace } = await assertMediaPathsInside(context, path || undefined);
  if (!path && workspace.roots.length > 1) {
    return {
      ok: false,
      content: `This workspace has ${workspace.roots.length} directories; pass \`path\` (an absolute directory or file) to say which one to search:\n${rootListing({ id: workspace.id, roots: workspace.roots })}`,
      error: 'missing_path',
    };
  }
  const root = path ? resolveRootForPath(workspace, path, firstRoot) : firstRoot;

  if (operation === 'diagnostics') {
    const { note, meta } = await postEditDiagnostics(context, root, path);
    if (note.trim()) return { ok: true, content: note.trim(), meta: { operation, path, ...meta } };
    return {
      ok: true,
      content: `No language server handles ${path}, so there are no diagnostics to report. This is not the same as the file being clean — run the project's own type check or build if you need to be sure.`,
      meta: { operation, path, diagnostics: 'skipped' },
    };
  }

  let answer: QueryAnswer;
  try {
    answer = (await context.services.lsp.query({
      workspace: root,
      filePath: path || '.',
      operation,
      ...(line !== undefined ? { line } : {}),
      ...(character !== undefined ? { character } : {}),
      ...(query !== undefined ? { query } : {}),
    })) as QueryAnswer;
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return { ok: false, content: `${message}${GREP_HINT}`, error: message };
  }
  if (!answer.count) {
    const why =
      operation === 'workspaceSymbol'
        ? `No symbol in the workspace matches the name 「${query ?? ''}」.`
        : 'Either the position is wrong (line/col must land on the symbol), or the symbol really has no references.';
    return {
      ok: true,
      content: `${operation}: ${answer.server} returned no results. ${why}`,
      meta: { operation, path, server: answer.server, count: 0 },
    };
  }
  return {
    ok: true,
    content: `${header(operation, answer.server, path, answer.count, query)}\n\n${answer.text}`,
    meta: { operation, path, server: answer.server, count: answer.count, preview: answer.text },
  };
}

export async function lspInstallTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const name = text(args.name ?? args.server).trim();
  if (!(INSTALLABLE_SERVERS as readonly string[]).includes(name)) {
    return {
      ok: false,
      content: `Unknown server: ${name}. Installable: ${INSTALLABLE_SERVERS.join(', ')}`,
      error: 'unknown_server',
    };
  }
  const approved = await context.services.approvals.actions.request(
    {
      kind: 'install_skill',
      sessionId: context.sessionId,
      toolId: context.toolId ?? '',
      title: t('approval:action.lsp.title', { name }),
      consequence: t('approval:action.lsp.consequence'),
      detail: `${t('approval:action.lsp.installing', { name })}\n\n${t('approval:action.lsp.detail')}`,
      confirmLabel: t('common:action.install'),
      destructive: false,
    },
    context.signal,
    context.hookApproval,
  );
  if (!approved) {
    if (context.signal?.aborted) return { ok: false, content: 'Cancelled', error: 'aborted' };
    return {
      ok: true,
      content: `The user declined to install ${name}. Do not ask a second time; use grep to find code instead.`,
      meta: { name, approved: false },
    };
  }
  try {
    const result = (await context.services.lsp.install(name)) as {
      available: boolean;
      command: string;
      output: string;
    };
    if (result.available) {
      return {
        ok: true,
        content: `${name} is installed (${result.command}). You can retry lsp now.\n${result.output}`,
        meta: { name, command: result.command, available: true, preview: result.output },
      };
    }
    return {
      ok: false,
      content: `${result.command} finished, but ${name} is still not on PATH. Output:\n${result.output}`,
      error: 'not_available_after_install',
      meta: { name, command: result.command, available: false },
    };
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return { ok: false, content: message, error: message, meta: { name } };
  }
}
