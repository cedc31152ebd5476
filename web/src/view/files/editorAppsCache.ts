/** The page's one list of this machine's code editors, loaded again when older than a minute. */

export interface EditorApp {
  id: string;
  name: string;
  /** The application name `open_path_with` takes. */
  with: string;
}

/** Shared by every user of the list; the root builds one for the page. */
export class EditorAppsCache {
  entry: { list: EditorApp[]; at: number } | null = null;
}
