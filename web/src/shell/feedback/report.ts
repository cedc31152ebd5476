/**
 * What a feedback report carries besides the user's words: the diagnostics (application version,
 * platform, OS, the latest error, the crash scene) and the request body the service takes.
 */
import type { CrashRecoveryView, CrashScene } from '../../core/crash';
import { lastErrorLine } from '../../core/boot/errorRing';
import { callNative } from '../../core/host/callNative';
import { hasNativeHost } from '../../core/host/nativeHost';
import { appVersion } from '../../core/shell/plugins/app';
import { crashSceneText } from './crashScene';
import type { FeedbackSnapshot } from './snapshot';

export type FeedbackKind = 'bug' | 'feature' | 'other';
export const FEEDBACK_KINDS: readonly FeedbackKind[] = ['bug', 'feature', 'other'];
export const BUG_TAGS = ['wrong', 'ignored', 'tool', 'slow', 'interrupted', 'format'] as const;
export type BugTag = (typeof BUG_TAGS)[number];

export type DiagnosticKey = 'appVersion' | 'platform' | 'osVersion' | 'lastError' | 'crashScene';
export const DIAGNOSTIC_KEYS: readonly DiagnosticKey[] = [
  'appVersion',
  'platform',
  'osVersion',
  'lastError',
  'crashScene',
];
export type Diagnostics = Partial<Record<DiagnosticKey, string>>;

export const DESCRIPTION_MAX = 2_000;
const ERROR_DETAIL_MAX = 1_590;

/** The platform facts of the native host: its build target and the OS release text. */
export interface PlatformFacts {
  target: string;
  os_version: string;
}

/** Asks the native host for its platform facts; the browser build has none. */
export async function diagPlatform(): Promise<PlatformFacts | null> {
  if (!hasNativeHost()) return null;
  const answer = await callNative<Partial<PlatformFacts>>('diag_platform');
  return {
    target: typeof answer?.target === 'string' ? answer.target : '',
    os_version: typeof answer?.os_version === 'string' ? answer.os_version : '',
  };
}

/** Where the diagnostics come from; tests pass their own. */
export interface FeedbackEnv {
  appVersion(): Promise<string>;
  platform(): Promise<PlatformFacts | null>;
  lastError(): string;
  lastCrashScene(): CrashScene | null;
  /** Marks the scene taken at `atMs` as reported, once the service has the report. */
  markCrashSceneReported(atMs: number): void;
}

/** The page's diagnostics, with the crash scene the root's crash recovery keeps. */
export function feedbackEnvOver(crash: Pick<CrashRecoveryView, 'lastScene' | 'markSceneReported'>): FeedbackEnv {
  return {
    appVersion,
    platform: diagPlatform,
    lastError: lastErrorLine,
    lastCrashScene: () => crash.lastScene(Date.now()),
    markCrashSceneReported: (atMs) => crash.markSceneReported(atMs),
  };
}

/** The opener's error text, trimmed and cut; without one, the newest entry of the error ring. */
export function lastErrorOf(errorDetail: string | undefined, ring: () => string): string {
  const detail = errorDetail?.trim();
  if (detail) return detail.length > ERROR_DETAIL_MAX ? `${detail.slice(0, ERROR_DETAIL_MAX - 1)}…` : detail;
  return ring();
}

/** Keeps the diagnostics that have a value, in their order. */
function present(found: Diagnostics): Diagnostics {
  const out: Diagnostics = {};
  for (const key of DIAGNOSTIC_KEYS) if (found[key]) out[key] = found[key];
  return out;
}

/** The diagnostics known at once: the latest error and the crash scene. */
export function localDiagnostics(
  env: FeedbackEnv,
  errorDetail: string | undefined,
  crash: CrashScene | null,
): Diagnostics {
  return present({
    lastError: lastErrorOf(errorDetail, env.lastError),
    crashScene: crash ? crashSceneText(crash) : '',
  });
}

/** The diagnostics the host answers: version and platform; a source that fails leaves its entries out. */
export async function hostDiagnostics(env: FeedbackEnv): Promise<Diagnostics> {
  const [version, platform] = await Promise.all([env.appVersion().catch(() => ''), env.platform().catch(() => null)]);
  return present({ appVersion: version, platform: platform?.target ?? '', osVersion: platform?.os_version ?? '' });
}

export interface FeedbackInput {
  kind: FeedbackKind;
  description: string;
  contact: string;
  rating?: 'up' | 'down';
  tags: readonly BugTag[];
  /** The diagnostics the user kept. */
  diagnostics: Diagnostics;
  /** The conversation snapshot, when attached. */
  snapshot: FeedbackSnapshot | null;
}

/** The body of the service's feedback call; empty fields are left out. */
export function feedbackBody(input: FeedbackInput): Record<string, unknown> {
  const d = input.diagnostics;
  const body: Record<string, unknown> = {
    product: 'quorvik',
    kind: input.kind,
    content: input.description.trim().slice(0, DESCRIPTION_MAX),
  };
  const contact = input.contact.trim();
  if (contact) body.contact = contact;
  if (d.appVersion) body.app_version = d.appVersion;
  if (d.platform) body.platform = d.platform;
  if (d.osVersion) body.os_version = d.osVersion;
  const lastError = [d.lastError, d.crashScene].filter(Boolean).join('\n\n');
  if (lastError) body.last_error = lastError;
  if (input.snapshot) body.context = input.snapshot.text;
  body.message_count = input.snapshot?.messageCount ?? 0;
  if (input.rating) body.rating = input.rating;
  if (input.kind === 'bug' && input.tags.length) body.tags = input.tags.join(',');
  return body;
}
