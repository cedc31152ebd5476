/**
 * The account tools: the user's service account through the service client (overview, groups and
 * models, daily check-in, credit usage, API keys, sign-ins) and approving another machine's QR
 * sign-in. Changes to the account's credentials, billing or sign-ins go through the approval gate;
 * a new API key's value is a call secret, kept out of every record of the turn.
 */
import { t } from '../../core/i18n/i18n';
import { serverConfig } from '../../model/catalog/serverConfig';
import { ApiError, type ApiClient } from '../../model/service/client';
import type { RuntimeTokens } from '../../model/service/runtimeTokens';
import { dailyCheckin } from '../../model/service/checkin';
import { formatQrCode, parseScannedQrCode } from '../../model/service/qrLogin';
import { rememberSecret } from '../callSecrets';
import { DEVICE_SIGN_IN_KIND } from './managementKinds';
import { actionAsker, type ActionAsk } from './actionAsk';
import type { ToolResult } from '../turn';
import type { ToolContext } from './context';
import { failResult as fail, okResult as ok, quoted as q } from './managementText';

type Row = Record<string, unknown>;

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const str = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Grouped thousands in English style; "unknown" when missing. */
export const amount = (value: unknown) => (finite(value) ? value.toLocaleString('en-US') : 'unknown');

function apiOf(context: ToolContext): ApiClient {
  return context.api ?? context.services.api;
}

/** The message of a failure; a service error carries its code. */
export function accountErrorResult(error: unknown): ToolResult {
  const message =
    error instanceof ApiError
      ? `${error.message} (error code ${error.code})`
      : error instanceof Error
        ? error.message
        : String(error);
  return fail(message, message);
}

const isAbort = (error: unknown, signal?: AbortSignal) =>
  signal?.aborted || (error instanceof Error && error.name === 'AbortError');

/** The rows of a list answer: a bare list, or `list` / `data` / `items` / `records` of a page. */
function rowsOf(answer: unknown): Row[] {
  if (Array.isArray(answer)) return answer.filter((r): r is Row => !!r && typeof r === 'object');
  if (!answer || typeof answer !== 'object') return [];
  const page = answer as Row;
  for (const key of ['list', 'data', 'items', 'records', 'rows'])
    if (Array.isArray(page[key])) return rowsOf(page[key]);
  return [];
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local "YYYY-MM-DD HH:mm"; "unknown" without a time. */
function localTime(value: unknown): string {
  const ms = finite(value)
    ? value < 1e12
      ? value * 1000
      : value
    : typeof value === 'string'
      ? Date.parse(value)
      : NaN;
  if (!Number.isFinite(ms)) return 'unknown';
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// ---- quorvik_account ----------------------------------------------------------------------------

export async function accountTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const section = text(args.section) || 'overview';
  const api = apiOf(context);
  if (section === 'checkin') return accountCheckinTool(api, context.services.tokens);
  try {
    if (section === 'groups') {
      const groups = await usableGroups(api);
      const lines = groups.map((g) => {
        let line = `${g.code}${g.is_default ? ' (default)' : ''}: ${str(g.name) || g.code}`;
        if (finite(g.multiplier)) line += ` · multiplier ${g.multiplier}`;
        const count = finite(g.model_count) ? g.model_count : Array.isArray(g.models) ? g.models.length : undefined;
        if (count !== undefined) line += ` · ${count} model(s)`;
        return line;
      });
      return ok(lines.join('\n'), { section, count: groups.length });
    }
    if (section === 'models') return await modelsSection(api, text(args.group), context.signal);
    if (section !== 'overview')
      return fail('section must be one of overview / groups / models / checkin', 'bad_section');
    const user = await api.userInfo(undefined, context.signal ? { signal: context.signal } : {});
    const balance = user.tokens ?? user.credits;
    const lines = [
      `Account: ${str(user.email) || 'unknown'} (uid ${str(user.uid) || 'unknown'})`,
      `Credit balance: ${amount(balance)}`,
      `Today's check-in: ${user.checkin ? 'done' : 'not yet'}`,
      `Invite code: ${str(user.invite_code) || 'none'}`,
      `Available models: ${Array.isArray(user.models) ? user.models.length : 0}`,
    ];
    return ok(lines.join('\n'), { section, credits: finite(balance) ? balance : null, checkin: !!user.checkin });
  } catch (error) {
    if (isAbort(error, context.signal)) return fail('Cancelled', 'aborted');
    return accountErrorResult(error);
  }
}

async function usableGroups(api: ApiClient) {
  return serverConfig.filterGroups(await api.groups());
}

async function modelsSection(api: ApiClient, group: string, signal?: AbortSignal): Promise<ToolResult> {
  const names = (user: { models?: unknown }) =>
    (Array.isArray(user.models) ? user.models : [])
      .map((m: unknown) => (m && typeof m === 'object' ? str((m as Row).model) : ''))
      .filter(Boolean);
  const options = signal ? { signal } : {};
  if (!group) {
    const user = await api.userInfo(undefined, options);
    const current = text(user.settings?.groupCode) || 'default';
    const models = names(user);
    return ok(
      `Current model group ${current} has ${models.length} available model(s):\n${models.join(', ')}\n` +
        '(This is the list for the current group. To ask about another group, call again with the group parameter.)',
      { section: 'models', group: current, count: models.length },
    );
  }
  const groups = await usableGroups(api);
  const found = groups.find((g) => g.code === group);
  if (!found)
    return fail(
      `No available model group ${q(group)}. Available: ${groups.map((g) => g.code).join(', ') || '(none)'}.`,
      'unknown_group',
    );
  const models = names(await api.userInfo(group, options));
  const content = models.length
    ? `Model group ${group} (${str(found.name) || group}) has ${models.length} available model(s):\n${models.join(', ')}`
    : `Model group ${group} has no available models.`;
  return ok(content, { section: 'models', group, count: models.length });
}

export async function accountCheckinTool(api: ApiClient, tokens: Pick<RuntimeTokens, 'resolve'>): Promise<ToolResult> {
  let granted: number;
  try {
    granted = await dailyCheckin(api, { resolveToken: (client, group) => tokens.resolve(client, group) });
  } catch (error) {
    if (error instanceof ApiError && error.code === -29)
      return ok('Already checked in today; no need to check in again.', { already: true });
    return accountErrorResult(error);
  }
  let credits: unknown;
  try {
    const user = await api.userInfo();
    credits = user.tokens ?? user.credits;
  } catch {
    credits = undefined;
  }
  return ok(`Check-in succeeded; this tier grants +${amount(granted)} credits. Current balance: ${amount(credits)}`, {
    granted,
    credits: finite(credits) ? credits : null,
  });
}

// ---- quorvik_usage ------------------------------------------------------------------------------

const PERIODS = ['today', 'yesterday', 'week', 'month'];

export async function usageTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const period = text(args.period) || 'week';
  if (!PERIODS.includes(period))
    return fail(`period must be one of today / yesterday / week / month; got ${q(period)}.`, 'bad_period');
  const type = text(args.type) || 'consume';
  const filterType = type === 'all' ? undefined : type;
  const model = text(args.model) || undefined;
  const source = text(args.source) || undefined;
  const words = [
    ...(model ? [`model ${model}`] : []),
    ...(source ? [`source ${source}`] : []),
    ...(filterType ? [`type ${filterType}`] : []),
  ];
  const api = apiOf(context);
  try {
    if (args.detail === true) {
      const limit = finite(args.limit) && args.limit > 0 ? Math.floor(args.limit) : 20;
      const pageSize = Math.min(limit, 50);
      const answer = await api.creditsList({ current: 0, pageSize, model, source, type: filterType });
      const rows = rowsOf(answer);
      const total = finite((answer as Row | null)?.total) ? ((answer as Row).total as number) : rows.length;
      const lines = rows.map((r) => {
        let line = `${localTime(r.created_at ?? r.createdAt ?? r.time)} ${str(r.model) || '-'} ${amount(r.credits)} credits`;
        if (finite(r.tokens) && r.tokens > 0) line += ` · ${amount(r.tokens)} tokens`;
        if (text(r.error)) line += ` · failed: ${text(r.error)}`;
        return line;
      });
      return ok(
        `Latest ${rows.length} ledger entries (${total} total${words.length ? ` · ${words.join(' · ')}` : ''}), newest first, not limited by period:\n${lines.join('\n')}`,
        { total, shown: rows.length, source: source ?? null, type },
      );
    }
    const stats = ((await api.creditsStats(period, model, source, filterType)) ?? {}) as Row;
    const lines = [
      `Period ${period}${words.length ? ` · ${words.join(' · ')}` : ''}`,
      `${amount(stats.count ?? 0)} request(s), ${filterType === 'recharge' ? 'credited' : 'consumed'} ${amount(stats.credits ?? 0)} credits, ${amount(stats.failed ?? 0)} failed`,
    ];
    const byModel = rowsOf(stats.by_model ?? stats.models);
    if (byModel.length) {
      lines.push('By model:');
      for (const row of byModel.slice(0, 10))
        lines.push(`  ${str(row.key ?? row.model)}: ${amount(row.count)} request(s) / ${amount(row.credits)} credits`);
    }
    return ok(lines.join('\n'), { period, model: model ?? null, source: source ?? null, type });
  } catch (error) {
    return accountErrorResult(error);
  }
}

// ---- quorvik_api_key ----------------------------------------------------------------------------

const quotaText = (tokens: unknown) =>
  tokens === null || tokens === undefined || (finite(tokens) && tokens < 0)
    ? 'unlimited'
    : tokens === 0
      ? '0 (disabled)'
      : amount(tokens);

export function apiKeyLine(key: Row): string {
  const parts = [
    `#${str(key.id)} ${str(key.title ?? key.name) || '(unnamed)'}`,
    `group ${str(key.group_code) || 'default'}`,
  ];
  if (str(key.secret_hint)) parts.push(`${str(key.secret_hint)} (hint only)`);
  if (str(key.models)) parts.push(`model whitelist ${str(key.models)}`);
  if (key.tokens === 0) parts.push('quota 0 (disabled)');
  else if (finite(key.tokens) && key.tokens >= 0) parts.push(`quota ${amount(key.tokens)}`);
  if (key.is_admin === 1 || key.is_admin === true) parts.push('admin key');
  return parts.join(' · ');
}

function numericId(value: unknown): number | undefined {
  const n = typeof value === 'string' && value.trim() ? Number(value) : value;
  return finite(n) ? n : undefined;
}

export async function apiKeyTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const action = text(args.action) || 'list';
  if (args.tokens !== undefined && !finite(args.tokens))
    return fail(
      'tokens must be a number: -1 = unlimited, 0 = quota exhausted (disabled), anything else is the credit cap.',
      'bad_tokens',
    );
  const quota: number | null | undefined = finite(args.tokens) ? (args.tokens < 0 ? null : args.tokens) : undefined;
  const api = apiOf(context);
  const ask = actionAsker(context, 'api_key');
  try {
    switch (action) {
      case 'list': {
        const keys = rowsOf(await api.apiKeyList());
        if (!keys.length) return ok('No API keys yet.', { count: 0 });
        return ok(
          `${keys.length} key(s):\n${keys.map(apiKeyLine).join('\n')}\nFull values are never listed: the platform stores only a hash. Ask the user for the key they saved, or create a new one.`,
          { count: keys.length },
        );
      }
      case 'create':
        return await createKey(args, quota, api, ask, context);
      case 'update': {
        const id = numericId(args.id);
        if (id === undefined) return fail('id of the key to update is required', 'missing_id');
        const changes: string[] = [];
        const title = text(args.title);
        const group = text(args.group_code);
        const models = typeof args.models === 'string' ? args.models.trim() : undefined;
        if (title) changes.push(`name → ${title}`);
        if (group) changes.push(`group → ${group}`);
        if (models !== undefined) changes.push(`model whitelist → ${models || 'unrestricted'}`);
        if (quota !== undefined) changes.push(`quota → ${quotaText(quota)}`);
        if (!changes.length) return fail('No fields to update', 'no_changes');
        const current = rowsOf(await api.apiKeyList()).find((k) => numericId(k.id) === id);
        if (!current)
          return fail(
            `Key #${id} not found (confirm the id with action=${q('list')} first). An update overwrites the whole row, so it cannot proceed without the current values — otherwise the fields you did not mention would be wiped.`,
            'not_found',
          );
        const approved = await ask(
          'Edit API Key',
          'Changes the model groups, models or quota this Key can use; integrations that rely on it may be affected.',
          [apiKeyLine(current), ...changes].join('\n'),
        );
        if (!approved) return fail('The user declined to update the API key.', 'rejected');
        await api.apiKeyUpdate({
          id,
          title: title || str(current.title ?? current.name),
          group_code: group || str(current.group_code),
          models: models ?? str(current.models),
          tokens: quota !== undefined ? quota : (current.tokens ?? null),
          is_admin: finite(current.is_admin) ? current.is_admin : current.is_admin === true ? 1 : 0,
        });
        return ok(`Updated key #${id}: ${changes.join(', ')}`, { id });
      }
      case 'delete': {
        const id = numericId(args.id);
        if (id === undefined) return fail('id of the key to delete is required', 'missing_id');
        let summary = `Key #${id}`;
        try {
          const current = rowsOf(await api.apiKeyList()).find((k) => numericId(k.id) === id);
          if (current) summary = apiKeyLine(current);
        } catch {
          // the approval still names the key by its id
        }
        const approved = await ask(
          'Delete API Key',
          'This cannot be undone; any external integration still using this Key stops working immediately.',
          summary,
          { confirmLabel: 'Delete', destructive: true },
        );
        if (!approved) return fail('The user declined to delete the API key.', 'rejected');
        await api.apiKeyDelete(id);
        return ok(`Deleted key #${id}`, { id });
      }
      default:
        return fail(`Unknown action ${action}; available: list / create / update / delete`, 'bad_action');
    }
  } catch (error) {
    return accountErrorResult(error);
  }
}

async function createKey(
  args: Record<string, unknown>,
  quota: number | null | undefined,
  api: ApiClient,
  ask: ActionAsk,
  context: ToolContext,
): Promise<ToolResult> {
  const title = text(args.title);
  if (!title) return fail('title (the key name) is required', 'missing_title');
  const group = text(args.group_code);
  const models = text(args.models);
  const detail = [
    `Name: ${title}`,
    `Model group: ${group || 'default'}`,
    models ? `Model whitelist: ${models}` : 'Model whitelist: unrestricted',
    quota === undefined || quota === null
      ? 'Quota: unlimited'
      : quota === 0
        ? 'Quota: 0 (disabled on creation)'
        : `Quota: ${amount(quota)}`,
  ].join('\n');
  const approved = await ask(
    'Create API Key',
    'Creates a credential under your Zentaro account that can call models directly and be billed.',
    detail,
  );
  if (!approved) return fail('The user declined to create the API key.', 'rejected');
  const answer = ((await api.apiKeyCreate({
    title,
    group_code: group || undefined,
    models,
    tokens: quota === undefined ? null : quota,
  })) ?? {}) as Row;
  const id = str(answer.id);
  const value = str(answer.key ?? answer.secret ?? answer.value);
  const warning = text(answer.warning);
  let content = `Created key #${id} ${q(title)} (group ${str(answer.group_code) || group || 'default'})`;
  if (value) {
    // The value goes to the model (it may use it now) and to the user once; records keep its hint.
    rememberSecret(value);
    const shown = context.services.showSecret?.({ title: t('tools:apiKeyCreated.title', { name: title }), value });
    content +=
      `, value ${value}.\nUse it directly for requests (prefer the env parameter of run_shell over splicing it into the command string: command lines show up in ps). This is the only time the full value is shown: the platform stores only a hash and can never return it again, so tell the user to save it now.` +
      (shown ? ' The user has it in a dialog with a copy button.' : '');
  } else {
    content +=
      '.\nCreated, but the response carried no value and it cannot be fetched later; delete this key and create another.';
  }
  if (warning) content += `\nWarning from the platform: ${warning}`;
  return ok(content, {
    id,
    title,
    group: str(answer.group_code) || group || 'default',
    ...(value ? { secret: value } : {}),
  });
}

// ---- quorvik_login_sessions ---------------------------------------------------------------------

function deviceText(row: Row): string {
  const name = str(row.device_name);
  const facts = [str(row.client), str(row.os), str(row.app_version)].filter(Boolean);
  if (!name && !facts.length) return 'unknown device';
  return [name ? q(name) : '', ...facts].filter(Boolean).join(' ');
}

const placeOf = (ip: unknown, region: unknown) => [str(ip), str(region)].filter(Boolean).join(' ');

export function loginSessionLine(row: Row): string {
  const parts = [`${row.current ? '[this device] ' : ''}sid ${str(row.sid)}`, deviceText(row)];
  const lastPlace = placeOf(row.last_ip, row.last_region);
  parts.push(`last active ${localTime(row.last_active_at)}${lastPlace ? ` from ${lastPlace}` : ''}`);
  const place = placeOf(row.ip, row.ip_region);
  parts.push(
    `signed in ${localTime(row.created_at)} via ${str(row.method) || 'unknown'}${place ? ` from ${place}` : ''}`,
  );
  if (!str(row.client) && str(row.ua)) parts.push(`UA ${str(row.ua).slice(0, 120)}`);
  return parts.join(' · ');
}

export async function loginSessionsTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const action = text(args.action) || 'list';
  if (!['list', 'revoke', 'revoke_others'].includes(action))
    return fail(`Unknown action ${action}; available: list / revoke / revoke_others`, 'bad_action');
  const api = apiOf(context);
  const ask = actionAsker(context, 'login_session');
  try {
    const rows = rowsOf(await api.loginSessions());
    const others = rows.filter((r) => !r.current);
    if (action === 'list') {
      if (!rows.length) return ok('No active sign-ins are recorded.', { count: 0, others: 0 });
      return ok(
        [
          `${rows.length} active sign-in(s), ${others.length} besides this device, most recently active first:`,
          ...rows.map(loginSessionLine),
          'Device names and clients are self-reported by each client; the IP and region are what the server saw.',
          '**This list is not proof that nobody else is signed in**: sign-ins made before the list existed, and devices idle since then, do not appear until their next request. Never tell the user no other device is signed in; if they suspect theft, offer revoke_others (it ends unlisted sign-ins too), then a password reset.',
        ].join('\n'),
        { count: rows.length, others: others.length },
      );
    }
    if (action === 'revoke') {
      const sid = text(args.sid);
      if (!sid) return fail(`sid of the sign-in to end is required; get it from action=${q('list')}`, 'missing_sid');
      const row = rows.find((r) => str(r.sid) === sid);
      if (!row)
        return fail(
          `No active sign-in with sid ${sid} (it may have expired or been signed out already). Call action=${q('list')} again.`,
          'not_found',
        );
      if (row.current)
        return fail(
          "That is this device. Signing it out from a tool would end this conversation's own sign-in mid-turn; tell the user to use Sign out in this app's Settings › Account instead.",
          'current_device',
        );
      const device = deviceText(row);
      const approved = await ask(
        'Sign this device out?',
        'Its sign-in ends immediately, including automatic re-sign-in; it must sign in again to use the account.',
        `${device} · last active ${localTime(row.last_active_at)} · ${placeOf(row.last_ip, row.last_region) || '-'}`,
        { confirmLabel: 'Sign out', destructive: true },
      );
      if (!approved) return fail('The user declined to sign that device out.', 'rejected');
      await api.loginSessionRevoke(sid);
      return ok(`Signed out ${device} (sid ${sid}). It has to sign in again to use the account.`, { sid });
    }
    const detail = others.length
      ? [
          ...others.slice(0, 8).map(loginSessionLine),
          ...(others.length > 8 ? [`…and ${others.length - 8} more`] : []),
        ].join('\n')
      : 'No other devices are listed yet; earlier sign-ins that are not listed are signed out too.';
    const approved = await ask(
      'Sign out all other devices?',
      'Every sign-in except this device — web, Quorvik and QR-approved devices — ends immediately, including earlier sign-ins not listed yet.',
      detail,
    );
    if (!approved) return fail('The user declined to sign the other devices out.', 'rejected');
    const answer = (await api.loginSessionsRevokeOthers()) as Row | null;
    const revoked = finite(answer?.revoked) ? answer.revoked : others.length;
    // This device keeps a working refresh token after the others' were ended.
    await context.services.reissueRefreshToken().catch(() => undefined);
    return ok(
      `Signed out ${revoked} other listed sign-in(s); sign-ins from before the list existed were ended as well. This device stays signed in. If the account may be compromised, the next step is changing the password (on the website: forgot password), which also signs out every device.`,
      { revoked },
    );
  } catch (error) {
    return accountErrorResult(error);
  }
}

// ---- quorvik_device_sign_in ---------------------------------------------------------------------

export async function deviceSignInTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const code = parseScannedQrCode(text(args.code));
  if (!code)
    return fail(
      'code must be the short code (XXXX-XXXX) or the approval link (…/qr?c=…) that `quorvik login` printed.',
      'bad_code',
    );
  const shown = formatQrCode(code);
  const api = apiOf(context);
  try {
    const scan = (await api.qrAuthScan(code)) as unknown as Row;
    const device = [str(scan.device_name) || 'unknown device', str(scan.platform), str(scan.app_version)]
      .filter(Boolean)
      .join(' · ');
    const place = [str(scan.ip), str(scan.region)].filter(Boolean).join(' · ');
    const status = str(scan.status);
    if (status === 'approved')
      return ok(
        `Sign-in request ${shown} (${device}) is already approved; the login on that machine finishes by itself.`,
        {
          code: shown,
          status,
        },
      );
    if (status !== 'scanned')
      return fail(
        `Sign-in request ${shown} is ${status}; run \`quorvik login\` on that machine again for a new code.`,
        status,
      );
    // Approving hands the account to another machine: the user confirms it here, every time.
    const approved = await actionAsker(context, DEVICE_SIGN_IN_KIND)(
      t('approval:action.deviceSignIn.title'),
      t('approval:action.deviceSignIn.consequence'),
      [
        t('approval:action.deviceSignIn.code', { code: shown }),
        t('approval:action.deviceSignIn.device', { device: str(scan.device_name) || '-' }),
        t('approval:action.deviceSignIn.platform', { platform: str(scan.platform) || '-' }),
        t('approval:action.deviceSignIn.appVersion', { version: str(scan.app_version) || '-' }),
        t('approval:action.deviceSignIn.place', { ip: str(scan.ip) || '-', region: str(scan.region) || '-' }),
      ],
      { confirmLabel: t('approval:action.deviceSignIn.confirm') },
    );
    if (!approved) return fail('The user declined to approve this sign-in.', 'rejected');
    await api.qrAuthApprove(code);
    let account = '';
    try {
      const user = await api.userInfo();
      account = str(user.email) || (str(user.uid) ? `UID ${str(user.uid)}` : '');
    } catch {
      account = '';
    }
    return ok(
      `Approved sign-in request ${shown} for ${device}${place ? ` (from ${place})` : ''}${account ? ` as ${account}` : ''}. \`quorvik login\` on that machine picks it up within a few seconds and exits with code 0.`,
      {
        code: shown,
        device_name: str(scan.device_name),
        platform: str(scan.platform),
        ip: str(scan.ip),
        region: str(scan.region),
        status: 'approved',
        account,
      },
    );
  } catch (error) {
    return accountErrorResult(error);
  }
}
