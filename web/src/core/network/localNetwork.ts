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

/**
 * The one prompt that asks for the permission, shared by every caller that waits for it: the
 * root builds one and hands it to the shell tool (which asks) and to the dialog (which shows it).
 */
export class LocalNetworkPermission {
  private current: LocalNetworkPrompt | null = null;
  private pending: Promise<boolean> | null = null;
  private counter = 0;
  private lastUnanswered = 0;
  private readonly listeners = new Set<() => void>();

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The prompt on screen, if any. */
  readonly prompt = (): LocalNetworkPrompt | null => this.current;

  /** Shows the prompt (or joins the one on screen); settles with whether the user granted it. */
  request(request: LocalNetworkRequest, signal?: AbortSignal, timeoutMs = REQUEST_TIMEOUT_MS): Promise<boolean> {
    if (signal?.aborted) return Promise.resolve(false);
    if (!this.pending) {
      this.counter += 1;
      const id = this.counter;
      let settle!: (granted: boolean) => void;
      this.pending = new Promise<boolean>((resolve) => {
        settle = resolve;
      });
      let timer: ReturnType<typeof setTimeout> | undefined;
      const resolve = (granted: boolean) => {
        if (this.current?.id !== id) return;
        this.current = null;
        this.pending = null;
        clearTimeout(timer);
        this.notify();
        settle(granted);
      };
      this.current = { ...request, id, resolve };
      timer = setTimeout(() => resolve(false), timeoutMs);
      this.notify();
    }
    const shared = this.pending;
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
  maybePrompt(request: LocalNetworkRequest, now = Date.now()): boolean {
    if (this.current) return true;
    if (now - this.lastUnanswered < REPROMPT_PAUSE_MS) return false;
    void this.request(request, undefined, AUTO_PROMPT_TIMEOUT_MS).then((granted) => {
      if (!granted) this.lastUnanswered = Date.now();
    });
    return true;
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
