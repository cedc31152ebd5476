import { LOCAL_COMPUTER } from '../../core/computer/activeComputer';
/** open_path: a local file opened with the desktop's default application, or shown in the file manager. */
import { t } from '../../core/i18n/i18n';
import { resolveReadPath, revealInFinder } from '../../core/bridge/bridge';
import { openPath } from '../../core/device/openHere';
import { homeDir } from '../../core/shell/plugins/path';
import { isAbsolutePath } from '../../core/workspace/paths';
import type { ToolResult } from '../turn';
import { toolPathArgument } from './arguments';
import type { ToolContext } from './context';
import { assertMediaPathsInside } from './workspaceHelpers';

/**
 * Documents, media and web pages open directly. Anything else (scripts, launchers, archives,
 * binaries, files without an extension) may be run by its default handler, so the user is asked.
 */
const DIRECT_OPEN_EXTENSIONS = new Set([
  'pdf',
  ...['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'tif', 'tiff', 'ico', 'heic', 'avif'],
  ...['mp3', 'wav', 'ogg', 'oga', 'flac', 'm4a', 'aac', 'opus'],
  ...['mp4', 'm4v', 'mkv', 'webm', 'mov', 'avi', 'ogv'],
  ...['doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'odt', 'ods', 'odp', 'rtf'],
  ...['txt', 'log', 'md', 'markdown', 'csv', 'tsv', 'json', 'html', 'htm'],
]);

export function extensionOf(path: string): string {
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function opensDirectly(path: string): boolean {
  return DIRECT_OPEN_EXTENSIONS.has(extensionOf(path));
}

/** "~" and "~/…" name the home folder (the opener takes no shell syntax); "~user/…" stays as written. */
async function expandHome(path: string, context: ToolContext): Promise<string> {
  if (path !== '~' && !path.startsWith('~/')) return path;
  const home = (await (context.services.homeDir ?? homeDir)()).replace(/\/+$/, '');
  return path === '~' ? home : `${home}${path.slice(1)}`;
}

async function confirmOpen(context: ToolContext, path: string): Promise<boolean> {
  const name = path.split('/').pop() || path;
  const ext = extensionOf(path);
  const type = ext ? t('approval:action.openFile.typeExtension', { ext }) : t('approval:action.openFile.typeNone');
  return context.services.approvals.actions.request(
    {
      kind: 'open_file',
      sessionId: context.sessionId,
      toolId: context.toolId ?? '',
      title: t('approval:action.openFile.title', { name }),
      consequence: t('approval:action.openFile.consequence'),
      detail: t('approval:action.openFile.detail', { path, type }),
      confirmLabel: t('approval:action.openFile.confirm'),
      destructive: false,
    },
    context.signal,
    context.hookApproval,
  );
}

export async function openPathTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const given = toolPathArgument(args).trim();
  const reveal = args.reveal === true;
  let path = given;
  if (!isAbsolutePath(given) && !given.startsWith('~')) {
    const { root } = await assertMediaPathsInside(context, given);
    path = resolveReadPath(root, given);
  } else {
    path = await expandHome(given, context);
  }
  if (reveal) {
    // The tool runs on the computer whose files it names: this one, whichever computer the page shows.
    await revealInFinder(LOCAL_COMPUTER.files, path);
  } else {
    if (!opensDirectly(path) && !(await confirmOpen(context, path))) {
      const content = context.signal?.aborted
        ? 'Cancelled'
        : `The user did not approve opening ${path} with its default application (files of this type may run as programs). Do not retry; tell the user where the file is so they can open it themselves.`;
      return { ok: false, content, error: 'unauthorized', meta: { path, reveal } };
    }
    await openPath(LOCAL_COMPUTER, path);
  }
  return { ok: true, content: JSON.stringify({ opened: path, reveal }), meta: { path, reveal } };
}
