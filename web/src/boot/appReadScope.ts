/**
 * What a read may reach beyond the workspace under the read scope "workspaceAndSystem": the
 * app's own folders that it points the model to (spilled tool output, whole shell outputs,
 * uploaded attachments, saved pages, downloaded repositories) and the files the user attached to the conversation by path.
 */
import { splitFileReferences } from '../core/conversations/fileReferences';
import { hasDotDotSegment, isAbsolutePath } from '../core/workspace/paths';

/**
 * The app-home folders whose files a tool result or an attachment names: spilled and whole
 * outputs, attachments, saved web pages and downloaded repositories.
 */
export const APP_READ_SUBFOLDERS = ['tool-output', 'shell-output', 'attachments', 'webpages', 'repos'] as const;

/**
 * The app's read folders under the user's home (`~/.quorvik/…`), asked once. A failed lookup
 * answers none this time and is asked again next time.
 */
export function appReadFoldersOf(homeDir: () => Promise<string>): () => Promise<string[]> {
  let folders: Promise<string[]> | null = null;
  return () => {
    folders ??= homeDir().then(
      (home) => APP_READ_SUBFOLDERS.map((name) => `${home.replace(/\/+$/, '')}/.quorvik/${name}`),
      () => {
        folders = null;
        return [];
      },
    );
    return folders;
  };
}

/** The absolute paths the user referenced with "@" in these message texts (files and folders). */
export function attachedPathsIn(texts: readonly string[]): string[] {
  const paths = new Set<string>();
  for (const text of texts) {
    for (const part of splitFileReferences(text)) {
      if (part.kind === 'ref' && isAbsolutePath(part.path) && !hasDotDotSegment(part.path)) paths.add(part.path);
    }
  }
  return [...paths];
}
