import type { FrameCipher } from './cipher';
import { RelayError } from './errors';
import { decodeFrame, encodeFrame, isSealedType, newRequestId, type RelayFrame } from './frames';
import { DEFAULT_RELAY_LIMITS, relayLimitsFrom, type RelayLimits, type RelayRole } from './limits';

/** The part of a WebSocket the relay link uses: the page's own, or npm `ws` in Node tests. */
export interface RelayWebSocket {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code?: number; reason?: string }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(text: string): void;
  close(code?: number, reason?: string): void;
}

export type RelayStatus = 'idle' | 'connecting' | 'ready' | 'closed';

export interface RelayTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** Page signals that make the link try again at once; absent outside a page. */
export interface RelayPageSignals {
  onVisible(fn: () => void): () => void;
  onOnline(fn: () => void): () => void;
}

export interface RelaySocketOptions {
  /** The node's address; a function is asked again on every connect. */
  url: string | Promise<string> | (() => string | Promise<string>);
  /** The token sent in "auth" (the relay ticket, or the device token on the fallback endpoint). */
  getToken: () => Promise<string> | string;
  role: RelayRole;
  /** Executor only: its device info. */
  device?: unknown;
  cipher?: FrameCipher;
  webSocketFactory?: (url: string) => RelayWebSocket;
  connectTimeoutMs?: number;
  requestTimeoutMs?: number;
  pingIntervalMs?: number;
  pongTimeoutMs?: number;
  maxBackoffMs?: number;
  timers?: RelayTimers;
  random?: () => number;
  now?: () => number;
  page?: RelayPageSignals | null;
  /** Where dropped frames are reported; the type and reason only, never the payload. */
  warn?: (text: string) => void;
}

interface Pending {
  resolve(frame: RelayFrame): void;
  reject(error: unknown): void;
  timer: unknown;
}

const globalTimers: RelayTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function defaultPageSignals(): RelayPageSignals | null {
  if (typeof document === 'undefined' || typeof window === 'undefined') return null;
  return {
    onVisible(fn) {
      const listener = () => {
        if (document.visibilityState === 'visible') fn();
      };
      document.addEventListener('visibilitychange', listener);
      return () => document.removeEventListener('visibilitychange', listener);
    },
    onOnline(fn) {
      window.addEventListener('online', fn);
      return () => window.removeEventListener('online', fn);
    },
  };
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

/**
 * One self-healing WebSocket to a relay node: authentication, request/response matching,
 * keep-alive pings and jittered reconnects.
 */
export class RelaySocket {
  private ws: RelayWebSocket | undefined;
  private status: RelayStatus = 'idle';
  private stopped = true;
  private backoffMs = 1000;
  private reconnectTimer: unknown;
  private pingTimer: unknown;
  private connectTimer: unknown;
  private readonly pending = new Map<string, Pending>();
  private readonly handlers = new Map<string, Set<(frame: RelayFrame) => void>>();
  private readonly statusHandlers = new Set<(status: RelayStatus) => void>();
  private closeReason = '';
  private lastFrameAt = 0;
  private currentLimits: RelayLimits = { ...DEFAULT_RELAY_LIMITS };
  private readonly rawLengths = new WeakMap<RelayFrame, number>();
  private pageOff: (() => void)[] = [];
  private attempt = 0;
  private readonly timers: RelayTimers;
  private readonly random: () => number;
  private readonly now: () => number;
  private readonly connectTimeoutMs: number;
  private readonly requestTimeoutMs: number;
  private readonly pingIntervalMs: number;
  private readonly pongTimeoutMs: number;
  private readonly maxBackoffMs: number;

  constructor(private readonly options: RelaySocketOptions) {
    this.timers = options.timers ?? globalTimers;
    this.random = options.random ?? Math.random;
    this.now = options.now ?? Date.now;
    this.connectTimeoutMs = options.connectTimeoutMs ?? 8000;
    this.requestTimeoutMs = options.requestTimeoutMs ?? 15_000;
    this.pingIntervalMs = options.pingIntervalMs ?? 30_000;
    this.pongTimeoutMs = options.pongTimeoutMs ?? 25_000;
    this.maxBackoffMs = options.maxBackoffMs ?? 60_000;
  }

  currentStatus(): RelayStatus {
    return this.status;
  }

  limits(): RelayLimits {
    return this.currentLimits;
  }

  lastCloseReason(): string {
    return this.closeReason;
  }

  /** The length of the text that carried a received frame (for pacing), when known. */
  rawLength(frame: RelayFrame): number | undefined {
    return this.rawLengths.get(frame);
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.backoffMs = 1000;
    const page = this.options.page === undefined ? defaultPageSignals() : this.options.page;
    if (page) {
      this.pageOff = [
        page.onVisible(() => this.nudge()),
        page.onOnline(() => {
          this.backoffMs = 1000;
          this.nudge();
        }),
      ];
    }
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    for (const off of this.pageOff) off();
    this.pageOff = [];
    this.cancelReconnect();
    this.teardown('stopped');
    this.setStatus('idle');
  }

  reconnect(): void {
    if (this.stopped) return;
    this.cancelReconnect();
    this.teardown('reconnect');
    this.connect();
  }

  /** The page became visible or the network came back: check the link now. */
  nudge(): void {
    if (this.stopped) return;
    if (this.reconnectTimer !== undefined) {
      this.cancelReconnect();
      this.connect();
      return;
    }
    if (this.status !== 'ready') return;
    if (this.options.role === 'controller' && this.now() - this.lastFrameAt > this.pingIntervalMs + 5000) {
      this.reconnect();
      return;
    }
    const ws = this.ws;
    this.request({ v: 1, type: 'ping', payload: {} }, 2000).catch(() => {
      if (this.ws !== ws || this.status !== 'ready') return;
      if (this.options.role === 'controller') this.reconnect();
      else this.closeCurrent(ws!, 'Ping after wake-up failed');
    });
  }

  on(type: string, handler: (frame: RelayFrame) => void): () => void {
    let set = this.handlers.get(type);
    if (!set) this.handlers.set(type, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  onStatus(handler: (status: RelayStatus) => void): () => void {
    this.statusHandlers.add(handler);
    return () => this.statusHandlers.delete(handler);
  }

  /** Binds the sealed frames from now on to a pairing session (see `FrameCipher`). */
  bindSession(sid: string | undefined): void {
    this.options.cipher?.bindSession(sid);
  }

  /** Sends while ready; conversation frames are sealed first. False when nothing was sent. */
  send(frame: RelayFrame): boolean {
    const ws = this.ws;
    if (this.status !== 'ready' || !ws) return false;
    let payload = frame.payload;
    if (this.options.cipher && isSealedType(frame.type)) {
      try {
        payload = this.options.cipher.seal(payload, frame);
      } catch (error) {
        this.closeReason = errorText(error) || 'Encryption failed';
        return false;
      }
    }
    try {
      ws.send(encodeFrame({ ...frame, payload }));
      return true;
    } catch {
      return false;
    }
  }

  /** Sends a request and answers the frame that carries its id. */
  request(frame: Omit<RelayFrame, 'id'> & { id?: string }, timeoutMs?: number): Promise<RelayFrame> {
    const id = newRequestId(frame.type, this.now());
    return new Promise<RelayFrame>((resolve, reject) => {
      const timer = this.timers.setTimeout(() => {
        if (!this.pending.delete(id)) return;
        reject(new RelayError('TIMEOUT', `Timed out waiting for a ${frame.type} response`));
      }, timeoutMs ?? this.requestTimeoutMs);
      this.pending.set(id, { resolve, reject, timer });
      if (!this.send({ ...frame, v: 1, id })) {
        this.timers.clearTimeout(timer);
        this.pending.delete(id);
        reject(new RelayError('NOT_CONNECTED', 'Relay connection is not ready'));
      }
    });
  }

  // --- Connecting ---------------------------------------------------------------------------

  private setStatus(status: RelayStatus): void {
    if (this.status === status) return;
    this.status = status;
    for (const handler of [...this.statusHandlers]) handler(status);
  }

  private connect(): void {
    const attempt = ++this.attempt;
    this.setStatus('connecting');
    let url: string | Promise<string>;
    try {
      url = typeof this.options.url === 'function' ? this.options.url() : this.options.url;
    } catch (error) {
      this.connectFailure(errorText(error) || 'Failed to resolve relay address');
      return;
    }
    void Promise.resolve(url).then(
      (resolved) => {
        // A late address is ignored when the link moved on meanwhile.
        if (this.stopped || this.status !== 'connecting' || this.ws || attempt !== this.attempt) return;
        this.dial(resolved);
      },
      (error: unknown) => {
        if (this.stopped || this.status !== 'connecting' || this.ws || attempt !== this.attempt) return;
        this.connectFailure(errorText(error) || 'Failed to resolve relay address');
      },
    );
  }

  private dial(url: string): void {
    let ws: RelayWebSocket;
    try {
      const factory = this.options.webSocketFactory ?? ((address: string) => new WebSocket(address) as RelayWebSocket);
      ws = factory(url);
    } catch (error) {
      this.connectFailure(errorText(error) || 'WebSocket construction failed (blocked by CSP?)');
      return;
    }
    this.ws = ws;
    const seconds = Math.round(this.connectTimeoutMs / 1000);
    this.connectTimer = this.timers.setTimeout(() => {
      this.connectTimer = undefined;
      this.closeCurrent(ws, `Connecting to ${url} timed out (no auth.ok within ${seconds}s)`);
    }, this.connectTimeoutMs);
    ws.onopen = () => {
      void Promise.resolve()
        .then(() => this.options.getToken())
        .then(
          (token) => {
            if (this.ws !== ws) return;
            const payload: Record<string, unknown> = { token, role: this.options.role };
            if (this.options.role === 'executor' && this.options.device !== undefined)
              payload.device = this.options.device;
            ws.send(encodeFrame({ v: 1, type: 'auth', payload }));
          },
          (error: unknown) => {
            if (this.ws !== ws) return;
            this.closeCurrent(ws, errorText(error) || 'Failed to obtain device token');
          },
        );
    };
    ws.onmessage = (event) => {
      if (this.ws !== ws) return;
      this.receive(typeof event.data === 'string' ? event.data : String(event.data));
    };
    ws.onclose = (event) => {
      const reason = event.reason || `closed with code ${event.code ?? 1006}`;
      this.finalize(ws, reason);
    };
    ws.onerror = () => undefined;
  }

  private closeCurrent(ws: RelayWebSocket, reason: string): void {
    this.closeReason = reason;
    this.finalize(ws, reason);
  }

  private finalize(ws: RelayWebSocket, reason: string): void {
    if (this.ws !== ws) return;
    this.closeReason = reason;
    this.teardown(reason);
    if (this.stopped) return;
    this.setStatus('closed');
    this.scheduleReconnect();
  }

  private connectFailure(reason: string): void {
    if (this.stopped) return;
    this.closeReason = reason;
    this.teardown(reason);
    this.setStatus('closed');
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== undefined) return;
    const delay = Math.min(this.backoffMs * (0.5 + this.random()), this.maxBackoffMs);
    this.backoffMs = Math.min(this.backoffMs * 2, this.maxBackoffMs);
    this.reconnectTimer = this.timers.setTimeout(() => {
      this.reconnectTimer = undefined;
      if (!this.stopped) this.connect();
    }, delay);
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer === undefined) return;
    this.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = undefined;
  }

  private teardown(reason: string): void {
    if (this.pingTimer !== undefined) this.timers.clearTimeout(this.pingTimer);
    if (this.connectTimer !== undefined) this.timers.clearTimeout(this.connectTimer);
    this.pingTimer = undefined;
    this.connectTimer = undefined;
    const ws = this.ws;
    this.ws = undefined;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
      try {
        ws.close(1000, reason.slice(0, 120));
      } catch {
        // Closing a socket that never opened may throw; it is gone either way.
      }
    }
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const entry of pending) {
      this.timers.clearTimeout(entry.timer);
      entry.reject(new RelayError('DISCONNECTED', `Connection closed (${reason})`, { reason }));
    }
  }

  // --- Receiving ----------------------------------------------------------------------------

  private receive(text: string): void {
    const decoded = decodeFrame(text);
    if (!decoded) return;
    this.lastFrameAt = this.now();
    let frame = decoded;
    if (this.options.cipher && isSealedType(frame.type)) {
      try {
        frame = { ...frame, payload: this.options.cipher.open(frame.payload, frame) };
      } catch (error) {
        const warn = this.options.warn ?? ((line: string) => console.warn(line));
        warn(`[relay] dropped undecryptable ${frame.type} frame: ${errorText(error)}`);
        return;
      }
    }
    this.rawLengths.set(frame, text.length);
    if (frame.type === 'error') {
      const payload = (frame.payload && typeof frame.payload === 'object' ? frame.payload : {}) as Record<
        string,
        unknown
      >;
      const replyTo = typeof payload.replyTo === 'string' ? payload.replyTo : undefined;
      const entry = replyTo === undefined ? undefined : this.pending.get(replyTo);
      if (entry && replyTo !== undefined) {
        this.pending.delete(replyTo);
        this.timers.clearTimeout(entry.timer);
        const code = typeof payload.code === 'string' && payload.code ? payload.code : 'UNKNOWN';
        entry.reject(new RelayError(code, typeof payload.message === 'string' ? payload.message : code));
        return;
      }
    }
    if (frame.type === 'auth.ok') this.authenticated(frame);
    if (frame.id !== undefined) {
      const entry = this.pending.get(frame.id);
      if (entry) {
        this.pending.delete(frame.id);
        this.timers.clearTimeout(entry.timer);
        entry.resolve(frame);
        return;
      }
    }
    for (const handler of [...(this.handlers.get(frame.type) ?? [])]) handler(frame);
  }

  private authenticated(frame: RelayFrame): void {
    const payload = (frame.payload && typeof frame.payload === 'object' ? frame.payload : {}) as { limits?: unknown };
    this.currentLimits = relayLimitsFrom(payload.limits);
    if (this.connectTimer !== undefined) this.timers.clearTimeout(this.connectTimer);
    this.connectTimer = undefined;
    this.backoffMs = 1000;
    this.setStatus('ready');
    this.schedulePing();
  }

  private schedulePing(): void {
    if (this.pingTimer !== undefined) this.timers.clearTimeout(this.pingTimer);
    this.pingTimer = this.timers.setTimeout(() => {
      this.pingTimer = undefined;
      const ws = this.ws;
      if (this.status !== 'ready' || !ws) return;
      this.request({ v: 1, type: 'ping', payload: {} }, this.pongTimeoutMs).then(
        () => {
          if (this.ws === ws && this.status === 'ready') this.schedulePing();
        },
        () => {
          if (this.ws === ws && this.status === 'ready') this.closeCurrent(ws, 'No answer to ping');
        },
      );
    }, this.pingIntervalMs);
  }
}
