import { getHost, hasNativeHost, type FetchLike } from '../../core/host/nativeHost';
import { i18n, t } from '../../core/i18n/i18n';
import { currentEnvironment, loadServiceEnvironments } from './environment';
import { hasUid, type AccountInfo, type GroupRecord, type UserRecord } from './records';

/** The answer of every service call: code 0 means success. */
export interface ApiEnvelope<T = unknown> {
  code: number;
  msg: string;
  sn?: string;
  data: T;
}

/** Every failure of the service client. */
export class ApiError extends Error {
  override readonly name = 'ApiError';
  constructor(
    readonly code: number,
    message: string,
    readonly sn: string | undefined,
    readonly httpStatus: number,
  ) {
    super(message);
  }
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

// The service's standard messages; one of these (or nothing) is replaced by the local text.
const STANDARD_MESSAGES: Record<number, string> = {
  [-1]: '服务器错误',
  [-2]: '参数校验错误',
  [-3]: '访问的接口不存在',
  [-4]: '尚未登陆',
  [-5]: '当前用户无此接口权限',
  [-6]: '密码错误',
  [-7]: '用户不存在',
  [-9]: '数据库出错',
  [-10]: '您的请求太多，请稍候重试',
  [-11]: '数据重复了，请检查数据',
  [-12]: '该邮箱已被其他人注册',
  [-13]: '验证码错误',
  [-14]: '剩余积分不足',
};

/** The text shown for a failed call: the server's own words unless they are the standard ones. */
export function apiErrorText(code: number, msg: string | undefined | null): string {
  const message = typeof msg === 'string' ? msg : '';
  const standard = STANDARD_MESSAGES[code];
  if (standard !== undefined && (message === '' || message === standard)) return t(`account:apiError.e${-code}`);
  if (message) return message;
  return t('account:apiError.unknown', { code });
}

export type QueryValue = string | number | boolean | null | undefined;

export interface CallInit {
  method?: string;
  query?: Record<string, QueryValue>;
  /** Sent as JSON with "Content-Type: application/json". */
  json?: unknown;
  /** Sent as multipart. */
  form?: FormData;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

/** How a request reaches the service: the URL base and the fetch to use. */
export interface ServiceAdapter {
  kind: 'native' | 'web';
  base(): string | Promise<string>;
  fetch: FetchLike;
}

/** Through the desktop shell's HTTP facility, which keeps the session cookie and honours the proxy. */
export function nativeAdapter(): ServiceAdapter {
  return {
    kind: 'native',
    // The origins come from the native service configuration, read once before the first call.
    base: async () => {
      await loadServiceEnvironments();
      return currentEnvironment().base;
    },
    fetch: (input, init) => getHost().http.fetch(input, init),
  };
}

/** The browser's own fetch, under a prefix ("/api" on the service's own site). */
export function webAdapter(prefix = '/api', fetchImpl?: FetchLike): ServiceAdapter {
  return {
    kind: 'web',
    base: () => prefix.replace(/\/+$/, ''),
    fetch: (input, init) => (fetchImpl ?? globalThis.fetch)(input, init),
  };
}

export function defaultAdapter(): ServiceAdapter {
  return hasNativeHost() ? nativeAdapter() : webAdapter();
}

export function buildQuery(query: Record<string, QueryValue> | undefined): string {
  if (!query) return '';
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null) continue;
    params.set(key, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('Aborted', 'AbortError');
}

/** A signal that fires when any of the given ones fires. */
export function anySignal(signals: (AbortSignal | undefined)[]): AbortSignal | undefined {
  const present = signals.filter((s): s is AbortSignal => Boolean(s));
  if (present.length <= 1) return present[0];
  // The platform's own combination lets finished calls' listeners be collected.
  if (typeof AbortSignal.any === 'function') return AbortSignal.any(present);
  const controller = new AbortController();
  for (const signal of present) {
    if (signal.aborted) {
      controller.abort(abortReason(signal));
      return controller.signal;
    }
  }
  const listeners: (() => void)[] = [];
  const cleanup = () => present.forEach((s, i) => s.removeEventListener('abort', listeners[i]!));
  for (const signal of present) {
    const onAbort = () => {
      cleanup();
      controller.abort(abortReason(signal));
    };
    listeners.push(onAbort);
    signal.addEventListener('abort', onAbort, { once: true });
  }
  return controller.signal;
}

/**
 * Hooks of the model catalog: the capability cache, the local model selection and the current
 * group, connected to the client by the composition root; without them capabilities pass through
 * uncached.
 */
export interface CatalogHooks {
  currentGroup(): string;
  /** Age in ms of the group's cached capabilities, or undefined when there are none. */
  capsAge(group: string): number | undefined;
  cachedCaps(group: string): Record<string, unknown> | undefined;
  storeCaps(group: string, caps: Record<string, unknown>): void;
  canonicalCap(cap: unknown): unknown;
  applySelection(user: UserRecord): UserRecord;
  rememberAccount(uid: string | number): void;
}

/** Hooks of the gateway store: gateway groups shown beside the service's groups. */
export interface GroupHooks {
  mergeGroups(groups: GroupRecord[]): GroupRecord[];
  userInfoFor(group: string, user: UserRecord): UserRecord | Promise<UserRecord>;
}

const noCatalog: CatalogHooks = {
  currentGroup: () => '',
  capsAge: () => undefined,
  cachedCaps: () => undefined,
  storeCaps: () => undefined,
  canonicalCap: (cap) => cap,
  applySelection: (user) => user,
  rememberAccount: () => undefined,
};

/** What the client reads of the catalog and the gateway store; the root connects them once. */
export interface ClientCatalog {
  catalog?: Partial<CatalogHooks>;
  groups?: GroupHooks;
}

interface ConnectedCatalog {
  catalog: CatalogHooks;
  groups: GroupHooks | null;
}

export const CAPS_MAX_AGE_MS = 600_000;

export function isGatewayGroup(code: string | undefined | null): boolean {
  return typeof code === 'string' && code.startsWith('gw:');
}

function currentLanguage(): string {
  return i18n.language || 'en-US';
}

/** Without the catalog's hooks and the gateway groups, capabilities pass through uncached. */
export interface ApiClientOptions extends ClientCatalog {
  adapter?: ServiceAdapter;
  signal?: AbortSignal;
  /** The interface language sent as "X-Lang". */
  lang?: () => string;
}

/** The one client of the maker's service. */
export class ApiClient {
  readonly adapter: ServiceAdapter;
  private readonly signal: AbortSignal | undefined;
  private readonly lang: () => string;
  // Shared with the clients `withSignal` derives, so a connection made later reaches them too.
  private readonly hooks: ConnectedCatalog;

  constructor(options: ApiClientOptions = {}, hooks?: ConnectedCatalog) {
    this.adapter = options.adapter ?? defaultAdapter();
    this.signal = options.signal;
    this.lang = options.lang ?? currentLanguage;
    this.hooks = hooks ?? { catalog: noCatalog, groups: null };
    if (!hooks) this.connect({ catalog: options.catalog, groups: options.groups });
  }

  /**
   * Connects the model catalog and the gateway groups, which are built over this client: the
   * composition root calls it once while composing.
   */
  connect(hooks: ClientCatalog): void {
    this.hooks.catalog = { ...noCatalog, ...(hooks.catalog ?? {}) };
    this.hooks.groups = hooks.groups ?? null;
  }

  /** A client whose every call is aborted by `signal` as well as by its own. */
  withSignal(signal: AbortSignal): ApiClient {
    return new ApiClient(
      { adapter: this.adapter, lang: this.lang, signal: anySignal([this.signal, signal]) },
      this.hooks,
    );
  }

  /** The HTTP request of a call, answered as it came (no envelope handling). */
  async request(path: string, init: CallInit = {}): Promise<Response> {
    const url = `${await this.adapter.base()}${path}${buildQuery(init.query)}`;
    const headers: Record<string, string> = { ...(init.headers ?? {}) };
    if (!Object.keys(headers).some((name) => name.toLowerCase() === 'x-lang')) headers['X-Lang'] = this.lang();
    let body: BodyInit | undefined;
    if (init.form) {
      body = init.form;
    } else if (init.json !== undefined) {
      body = JSON.stringify(init.json);
      headers['Content-Type'] = 'application/json';
    }
    const method = init.method ?? (body === undefined ? 'GET' : 'POST');
    const signal = anySignal([this.signal, init.signal]);
    if (signal?.aborted) throw abortReason(signal);
    return this.adapter.fetch(url, { method, headers, body, signal });
  }

  /** Sends, unwraps the envelope; a failure is an `ApiError`. */
  async call<T = unknown>(path: string, init: CallInit = {}): Promise<T> {
    const response = await this.request(path, init);
    const status = response.status;
    let envelope: ApiEnvelope<T>;
    try {
      envelope = (await response.json()) as ApiEnvelope<T>;
    } catch {
      // An abort while reading the body is an abort, not a malformed answer.
      const aborted = [this.signal, init.signal].find((s) => s?.aborted);
      if (aborted) throw abortReason(aborted);
      throw new ApiError(-1, t('account:apiError.parse', { status }), undefined, status);
    }
    if (!envelope || typeof envelope !== 'object' || typeof envelope.code !== 'number') {
      throw new ApiError(-1, t('account:apiError.parse', { status }), undefined, status);
    }
    const sn =
      typeof envelope.sn === 'string' ? envelope.sn : envelope.sn === undefined ? undefined : String(envelope.sn);
    if (envelope.code !== 0) throw new ApiError(envelope.code, apiErrorText(envelope.code, envelope.msg), sn, status);
    return envelope.data;
  }

  private post<T = unknown>(path: string, json: unknown = {}, init: CallInit = {}): Promise<T> {
    return this.call<T>(path, { ...init, method: 'POST', json });
  }

  private get<T = unknown>(path: string, query?: Record<string, QueryValue>, init: CallInit = {}): Promise<T> {
    return this.call<T>(path, { ...init, method: 'GET', query });
  }

  // --- Account and sign-in -------------------------------------------------------------------

  login(email: string, passwordMd5: string, autoLogin = true): Promise<unknown> {
    return this.post('/user/login', { email, password: passwordMd5, auto_login: autoLogin });
  }
  logout(): Promise<unknown> {
    return this.post('/user/logout', {});
  }
  registerConfig(): Promise<unknown> {
    return this.get('/user/register-config');
  }
  riskNativeSession(): Promise<RiskSessionAnswer> {
    return this.get('/user/risk/native-session');
  }
  botCode(): Promise<unknown> {
    return this.post('/user/bot/code', {});
  }
  registerCode(email: string, botCode: string, botCodeKey: string): Promise<unknown> {
    return this.post('/user/registerCode', { email, botCode, botCodeKey });
  }
  register(form: Record<string, unknown>): Promise<unknown> {
    return this.post('/user/register', form);
  }
  forgotCode(email: string): Promise<unknown> {
    return this.post('/user/forgotCode', { email });
  }
  updatePassword(email: string, code: string, password: string): Promise<unknown> {
    return this.post('/user/updatePassword', { email, code, password });
  }
  appRefreshToken(): Promise<{ refresh_token?: string } | null> {
    return this.post('/user/app-refresh-token', {});
  }
  appRefreshLogin(refreshToken: string): Promise<{ refresh_token?: string } | null> {
    return this.post('/user/app-refresh-login', { refresh_token: refreshToken });
  }
  appTokenLogin(token: string): Promise<{ email?: string } | null> {
    return this.post('/user/app-token-login', { token });
  }

  // --- QR sign-in ----------------------------------------------------------------------------

  qrAuthCreate(requester: QrRequester): Promise<{ code: string; secret: string; expires_in: number }> {
    return this.post('/user/qr-auth/create', requester);
  }
  qrAuthPoll(code: string, secret: string, signal?: AbortSignal): Promise<{ status: string; token?: string }> {
    return this.post('/user/qr-auth/poll', { code, secret }, { signal });
  }
  qrAuthScan(code: string): Promise<QrRequestView> {
    return this.post('/user/qr-auth/scan', { code });
  }
  qrAuthApprove(code: string): Promise<unknown> {
    return this.post('/user/qr-auth/approve', { code });
  }
  qrAuthReject(code: string): Promise<unknown> {
    return this.post('/user/qr-auth/reject', { code });
  }

  // --- Runtime tokens and relay ----------------------------------------------------------------

  deviceTokenIssue(
    deviceId: string,
    groupCode: string,
    platform: string,
  ): Promise<{ token?: string; expires_in?: number } | null> {
    return this.post('/user/device/token', {
      device_id: deviceId,
      group_code: groupCode || '',
      platform: platform || '',
    });
  }
  deviceTokenRevoke(token: string): Promise<unknown> {
    return this.post('/user/device/token/revoke', { token });
  }
  relayTicket(request: { device_id: string; role: string; app_version: string; platform: string }): Promise<unknown> {
    return this.post('/user/relay/ticket', request);
  }
  relayPresence(request: unknown, signal?: AbortSignal): Promise<unknown> {
    return this.post('/user/relay/presence', request, { signal });
  }
  relayDevices(): Promise<unknown> {
    return this.get('/user/relay/devices');
  }
  relayE2EKey(): Promise<unknown> {
    return this.get('/user/relay/e2e-key');
  }

  // --- Account record, groups and configuration -----------------------------------------------

  /** The account record of a group, with capabilities from the cache unless they are asked for. */
  async userInfo(group?: string, options: { caps?: boolean; signal?: AbortSignal } = {}): Promise<UserRecord> {
    const code = group ?? this.hooks.catalog.currentGroup();
    const gateways = this.hooks.groups;
    if (isGatewayGroup(code) && gateways) {
      const account = await this.fetchAccount(undefined, options.signal);
      const selected = this.hooks.catalog.applySelection(account);
      if (selected.uid !== undefined && selected.uid !== null && selected.uid !== '')
        this.hooks.catalog.rememberAccount(selected.uid);
      return gateways.userInfoFor(code, selected);
    }
    const age = this.hooks.catalog.capsAge(code);
    const askCaps = options.caps ?? (age === undefined || age > CAPS_MAX_AGE_MS);
    let user: UserRecord;
    let fetched = askCaps;
    try {
      user = await this.get<UserRecord>(
        '/quorvik/info',
        { group: code || undefined, caps: askCaps ? '1' : undefined },
        { signal: options.signal },
      );
    } catch (error) {
      if (!(error instanceof ApiError) || error.httpStatus !== 404) throw error;
      user = await this.get<UserRecord>('/user/info', { group: code || undefined }, { signal: options.signal });
      fetched = true;
    }
    user = this.fillCaps(code, user, fetched);
    // The local selection is an account's own: the guest record of a signed-out page takes none,
    // which would give it the group's default model.
    if (!hasUid(user)) return user;
    user = this.hooks.catalog.applySelection(user);
    this.hooks.catalog.rememberAccount(user.uid!);
    return user;
  }

  private fillCaps(group: string, user: UserRecord, fetched: boolean): UserRecord {
    if (!user || !Array.isArray(user.models)) return user;
    if (fetched) {
      const map: Record<string, unknown> = {};
      const models = user.models.map((row) => {
        if (!row || typeof row !== 'object' || row.cap === undefined || row.cap === null) return row;
        const cap = this.hooks.catalog.canonicalCap(row.cap);
        if (typeof row.model === 'string') map[row.model] = cap;
        return { ...row, cap };
      });
      this.hooks.catalog.storeCaps(group, map);
      return { ...user, models };
    }
    const cached = this.hooks.catalog.cachedCaps(group) ?? {};
    return {
      ...user,
      models: user.models.map((row) =>
        row && typeof row.model === 'string' && cached[row.model] !== undefined
          ? { ...row, cap: cached[row.model] }
          : row,
      ),
    };
  }

  private async fetchAccount(group: string | undefined, signal?: AbortSignal): Promise<UserRecord> {
    try {
      return await this.get<UserRecord>('/quorvik/info', { group, models: '0' }, { signal });
    } catch (error) {
      if (!(error instanceof ApiError) || error.httpStatus !== 404) throw error;
      return this.get<UserRecord>('/user/info', { group }, { signal });
    }
  }

  /** The account without the model lists; a server without that endpoint answers the full record. */
  async accountInfo(): Promise<AccountInfo> {
    const group = this.hooks.catalog.currentGroup();
    try {
      const user = await this.get<UserRecord>('/quorvik/info', {
        group: isGatewayGroup(group) || !group ? undefined : group,
        models: '0',
      });
      return { user: hasUid(user) ? this.hooks.catalog.applySelection(user) : user, partial: true };
    } catch (error) {
      if (!(error instanceof ApiError) || error.httpStatus !== 404) throw error;
      return { user: await this.userInfo(), partial: false };
    }
  }

  quorvikConfig(): Promise<unknown> {
    return this.get('/quorvik/config');
  }
  modelPerf(): Promise<unknown> {
    return this.get('/user/model-perf');
  }
  quorvikTasks(): Promise<unknown> {
    return this.get('/user/quorvik/tasks');
  }
  claimQuorvikTask(taskKey: string): Promise<unknown> {
    return this.post('/user/quorvik/tasks/claim', { task_key: taskKey });
  }
  reportQuorvikTask(taskKey: string, token: string): Promise<unknown> {
    return this.post(
      '/user/quorvik/tasks/report',
      { task_key: taskKey },
      { headers: { Authorization: `Bearer ${token}` } },
    );
  }
  quorvikPrompts(): Promise<unknown> {
    return this.get('/quorvik/prompts');
  }

  /** The account's model groups; capabilities go to the cache and leave the records. */
  async groups(options: { caps?: boolean } = {}): Promise<GroupRecord[]> {
    let list: GroupRecord[];
    try {
      list = await this.get<GroupRecord[]>('/quorvik/groups', { caps: options.caps === false ? undefined : '1' });
    } catch (error) {
      if (!(error instanceof ApiError) || error.httpStatus !== 404) throw error;
      list = await this.get<GroupRecord[]>('/user/groups', { with_cap: '1' });
    }
    const groups = (Array.isArray(list) ? list : []).map((group) => {
      if (!group || typeof group !== 'object') return group;
      const { caps, ...rest } = group;
      if (caps && typeof caps === 'object') {
        const map: Record<string, unknown> = {};
        for (const [model, cap] of Object.entries(caps)) map[model] = this.hooks.catalog.canonicalCap(cap);
        this.hooks.catalog.storeCaps(group.code, map);
      }
      const out: GroupRecord = { ...rest } as GroupRecord;
      if (Array.isArray(out.models) && !out.models.includes('*')) out.models = [...out.models].sort();
      return out;
    });
    const gateways = this.hooks.groups;
    return gateways ? gateways.mergeGroups(groups) : groups;
  }

  updateSettings(settings: Record<string, unknown>): Promise<unknown> {
    return this.post('/user/settings/update', settings);
  }

  // --- The service's own chat and search ---------------------------------------------------------

  /** A raw streamed answer (no envelope). */
  chat(body: unknown, signal?: AbortSignal): Promise<Response> {
    return this.request('/session/chat', { method: 'POST', json: body, signal });
  }
  agent(body: unknown, signal?: AbortSignal): Promise<Response> {
    return this.request('/session/agent', { method: 'POST', json: body, signal });
  }
  websearchExtract(body: Record<string, unknown>): Promise<unknown> {
    return this.post('/session/websearch', { ...body, smart: true, extract_only: true });
  }
  websearchFetch(body: Record<string, unknown>): Promise<unknown> {
    return this.post('/session/websearch', { ...body, fetch: true });
  }
  agentSearch(body: unknown): Promise<unknown> {
    return this.post('/session/agent-search', body);
  }
  readUrl(body: unknown): Promise<unknown> {
    return this.post('/session/read-url', body);
  }
  agentSkills(): Promise<unknown> {
    return this.get('/session/agent/skills');
  }
  uploadImage(file: Blob, name?: string): Promise<unknown> {
    const form = new FormData();
    const fileName = name || (file instanceof File && file.name) || 'image.png';
    form.append('file', file, fileName);
    return this.call('/file/image', { method: 'POST', form });
  }

  // --- Credits ---------------------------------------------------------------------------------

  checkin(token: string | undefined, extra: Record<string, unknown> = {}): Promise<{ credits?: number } | null> {
    return this.post('/user/checkin', extra, token ? { headers: { Authorization: `Bearer ${token}` } } : {});
  }
  creditsList(body: unknown): Promise<unknown> {
    return this.post('/user/credits/list', body);
  }
  creditsStats(
    period: string,
    model?: string,
    source?: string,
    type?: string,
    range?: { startTime?: QueryValue; endTime?: QueryValue },
  ): Promise<unknown> {
    return this.get('/user/credits/stats', {
      period,
      model,
      source,
      type,
      startTime: range?.startTime,
      endTime: range?.endTime,
    });
  }
  appVersion(platform: string): Promise<unknown> {
    return this.get('/download/quorvik/version', { platform });
  }

  // --- Feedback ----------------------------------------------------------------------------------

  submitFeedback(body: unknown): Promise<unknown> {
    return this.post('/app/feedback', body);
  }
  feedbackList(page = 1, pageSize = 20): Promise<unknown> {
    return this.get('/app/feedback/list', { product: 'quorvik', page, page_size: pageSize });
  }
  feedbackDetail(id: string | number): Promise<unknown> {
    return this.get('/app/feedback/detail', { id });
  }
  feedbackUnread(): Promise<unknown> {
    return this.get('/app/feedback/unread', { product: 'quorvik' });
  }
  feedbackReply(id: string | number, content: string): Promise<unknown> {
    return this.post('/app/feedback/reply', { id, content });
  }
  feedbackDropContext(id: string | number): Promise<unknown> {
    return this.post('/app/feedback/drop-context', { id });
  }

  // --- Push ------------------------------------------------------------------------------------

  pushRegister(body: unknown): Promise<unknown> {
    return this.post('/user/push/register', body);
  }
  pushUnregister(body: unknown): Promise<unknown> {
    return this.post('/user/push/unregister', body);
  }
  pushSend(body: unknown, token?: string): Promise<unknown> {
    return this.post('/user/push/send', body, token ? { headers: { Authorization: `Bearer ${token}` } } : {});
  }

  // --- Sign-in sessions and API keys ------------------------------------------------------------

  loginSessions(): Promise<unknown> {
    return this.get('/user/logins');
  }
  loginSessionRevoke(sid: string): Promise<unknown> {
    return this.post('/user/logins/revoke', { sid });
  }
  loginSessionsRevokeOthers(): Promise<unknown> {
    return this.post('/user/logins/revoke-others', {});
  }
  loginSessionDescribe(body: { device_name: string; platform: string; app_version: string }): Promise<unknown> {
    return this.post('/user/logins/describe', { client: 'Quorvik', ...body });
  }
  apiKeyList(body: unknown = { current: 0, pageSize: 100 }): Promise<unknown> {
    return this.post('/user/api/list', body);
  }
  apiKeyCreate(body: unknown): Promise<unknown> {
    return this.post('/user/api/create', body);
  }
  apiKeyUpdate(body: unknown): Promise<unknown> {
    return this.post('/user/api/update', body);
  }
  apiKeyDelete(id: string | number): Promise<unknown> {
    return this.call('/user/api/delete', { method: 'DELETE', json: { id } });
  }
  inviteStats(): Promise<unknown> {
    return this.get('/user/invite/stats');
  }

  // --- Sharing -----------------------------------------------------------------------------------

  shareCreate(body: unknown): Promise<unknown> {
    return this.post('/user/quorvik/share/create', body);
  }
  shareList(current = 0, pageSize = 50): Promise<unknown> {
    return this.get('/user/quorvik/share/list', { current: String(current), pageSize: String(pageSize) });
  }
  shareSummary(since: string | number, light = false): Promise<unknown> {
    return this.get('/user/quorvik/share/summary', { since: String(since), light: light ? '1' : undefined });
  }
  shareDelete(id: string): Promise<unknown> {
    return this.post('/user/quorvik/share/delete', { id });
  }
  sharePublic(id: string): Promise<unknown> {
    return this.get(`/share/quorvik/${encodeURIComponent(id)}`);
  }
  shareEvent(id: string, event: string, visitorId: string): Promise<unknown> {
    return this.post(`/share/quorvik/${encodeURIComponent(id)}/event`, { event, vid: visitorId, client: 'quorvik' });
  }
}

/** The requesting device as a QR sign-in shows it to the approving one. */
export interface QrRequester {
  platform: string;
  device_name: string;
  app_version: string;
}

/** What the approving device sees of a QR sign-in request. */
export interface QrRequestView {
  status: string;
  device_name?: string;
  platform?: string;
  ip?: string;
  region?: string;
  requested_at?: string | number;
  app_version?: string;
}

export interface RiskSessionAnswer {
  enabled?: boolean;
  sid?: string;
  field?: string;
  key?: unknown[];
  perm?: number[];
}
