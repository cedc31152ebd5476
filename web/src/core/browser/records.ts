/**
 * The records the native browser commands answer, and the step record the browser tool leaves for
 * the conversation view. Keys are the commands' own (snake_case); the step record is the view's.
 */

/** `browser_status` and `browser_open`. An empty `chrome_path` or `user_chrome` means absent. */
export interface BrowserStatus {
  chrome_path: string | null;
  profile_path: string;
  connected: boolean;
  port: number | null;
  profile_exists: boolean;
  headless: boolean;
  attached: boolean;
  /** The user's own browser profile reachable over remote debugging ("" when none). */
  user_chrome: string | boolean | null;
  extension: boolean;
  extension_folder: string;
  /** Kinds of the installed Chromium-family browsers ("chrome", "edge", "chromium", ...). */
  browsers: string[];
  note?: string | null;
}

/** One page tab; `mine` only while the session drives the user's own browser. */
export interface BrowserTab {
  id: string;
  title: string;
  url: string;
  mine?: boolean;
}

/** The answer of `browser_act`, `browser_key` and `browser_navigate`. */
export interface BrowserActionResult {
  message: string;
  url_before: string;
  url: string;
  title: string;
  opened_tabs: BrowserTab[];
  console: string[];
  network: string[];
  value?: string | null;
  /** Base64 JPEG, at most 320 px wide. */
  thumb?: string | null;
  /** Path of the stored full-size shot. */
  shot?: string | null;
  viewport?: [number, number] | null;
  point?: [number, number] | null;
}

export interface SnapshotDiff {
  added: string[];
  removed: string[];
  prev_max_ref: number;
}

/** `browser_snapshot`. */
export interface BrowserSnapshot {
  title: string;
  url: string;
  text: string;
  refs: number;
  truncated: boolean;
  total_chars: number;
  diff: SnapshotDiff | null;
  tab: string;
}

/** `browser_point`: what lies under a point of the latest screenshot. */
export interface BrowserPointHit {
  ref: string;
  x: number;
  y: number;
  target: string;
  outside: boolean;
}

/** `browser_screenshot`. */
export interface BrowserShot {
  base64: string;
  mime: string;
  width: number;
  height: number;
}

/** `browser_frame`: null when no frame newer than `since` exists. */
export interface BrowserFrame {
  seq: number;
  data: string;
  width: number;
  height: number;
  tab: string;
  headless: boolean;
}

/** The step record of one browser action, kept in the tool call's meta as `browserStep`. */
export interface BrowserStep {
  url: string;
  urlBefore: string;
  title: string;
  added: number;
  removed: number;
  newTabs: number;
  errors: number;
  failedRequests: number;
  viewport?: [number, number];
  point?: [number, number];
  shot?: string;
}

/** The meta a browser step adds to its tool call. */
export interface BrowserStepMeta {
  browserStep: BrowserStep;
  browserThumb?: string;
}

/** The status's managed browser path, or nothing when none is installed. */
export function chromePathOf(status: BrowserStatus | null | undefined): string | undefined {
  const path = status?.chrome_path;
  return typeof path === 'string' && path !== '' ? path : undefined;
}

/** Whether the user's own browser can be reached over remote debugging. */
export function userChromeReachable(status: BrowserStatus | null | undefined): boolean {
  const value = status?.user_chrome;
  return typeof value === 'string' ? value !== '' : value === true;
}

/** The browser kinds to offer an extension install for ("chrome" and "edge" when none are known). */
export function installKinds(status: BrowserStatus | null | undefined): string[] {
  const kinds = status?.browsers ?? [];
  return kinds.length ? kinds : ['chrome', 'edge'];
}
