/**
 * The local-network permission: a probe of whether this app may reach a local address, and the
 * one prompt that asks the user to grant it, shared by every caller that waits for it. On Linux
 * the probe always answers "unsupported", so this app's own probe never raises the prompt.
 */
import { callNative } from '../host/callNative';
import { hasNativeHost } from '../host/nativeHost';
import { openUrl } from '../shell/plugins/opener';

export type LocalNetworkState = 'allowed' | 'denied' | 'unknown' | 'unsupported';

export interface LocalNetworkProbe {
  state: LocalNetworkState | string;
  host: string;
}

export interface LocalNetworkRequest {
  host: string;
  port?: number;
}

export interface LocalNetworkPrompt extends LocalNetworkRequest {
  id: number;
  resolve: (granted: boolean) => void;
}

export const REQUEST_TIMEOUT_MS = 120_000;
export const AUTO_PROMPT_TIMEOUT_MS = 3_600_000;
export const REPROMPT_PAUSE_MS = 1_800_000;
export const LOCAL_NETWORK_SETTINGS_URL =
  'x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork';

let current: LocalNetworkPrompt | null = null;
let pending: Promise<boolean> | null = null;
let counter = 0;
let lastUnanswered = 0;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export async function probeLocalNetwork(host?: string, port?: number): Promise<LocalNetworkProbe> {
  try {
    const answer = await callNative<LocalNetworkProbe>('local_network_probe', {
      host: host ?? null,
      port: port ?? null,
    });
    return { state: answer.state, host: answer.host };
  } catch {
    return { state: 'unknown', host: host ?? '' };
  }
}

export async function openLocalNetworkSettings(): Promise<void> {
  if (!hasNativeHost()) return;
  try {
    await openUrl(LOCAL_NETWORK_SETTINGS_URL);
  } catch {
    // nothing to do: the dialog's steps still say where the setting is
  }
}

export function subscribeLocalNetworkPrompt(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function currentLocalNetworkPrompt(): LocalNetworkPrompt | null {
  return current;
}

export function requestLocalNetwork(
  request: LocalNetworkRequest,
  signal?: AbortSignal,
  timeoutMs = REQUEST_TIMEOUT_MS,
): Promise<boolean> {
  if (signal?.aborted) return Promise.resolve(false);
  if (!pending) {
    counter += 1;
    const id = counter;
    let settle!: (granted: boolean) => void;
    pending = new Promise<boolean>((resolve) => {
      settle = resolve;
    });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const resolve = (granted: boolean) => {
      if (current?.id !== id) return;
      current = null;
      pending = null;
      clearTimeout(timer);
      notify();
      settle(granted);
    };
    current = { ...request, id, resolve };
    timer = setTimeout(() => resolve(false), timeoutMs);
    notify();
  }
  const shared = pending;
  if (!signal) return shared;
  return new Promise<boolean>((resolve) => {
    const onAbort = () => resolve(false);
    signal.addEventListener('abort', onAbort, { once: true });
    void shared.then((granted) => {
      signal.removeEventListener('abort', onAbort);
      resolve(granted);
    });
  });
}

/** For runs that must not wait: shows the prompt unless one ended unanswered less than 30 minutes ago. */
export function maybePromptLocalNetwork(request: LocalNetworkRequest, now = Date.now()): boolean {
  if (current) return true;
  if (now - lastUnanswered < REPROMPT_PAUSE_MS) return false;
  void requestLocalNetwork(request, undefined, AUTO_PROMPT_TIMEOUT_MS).then((granted) => {
    if (!granted) lastUnanswered = Date.now();
  });
  return true;
}

export function _resetLocalNetworkForTest(): void {
  current = null;
  pending = null;
  counter = 0;
  lastUnanswered = 0;
  listeners.clear();
}
