import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { md5Hex, type FakeApiKey } from '../../../../tests/fakes/service/server.mjs';
import { ApiClient, webAdapter } from '../../model/service/client';
import { cookieJarFetch } from '../../model/service/testing/cookieFetch';
import { startServiceFixture, type FakeService } from '../../model/service/testing/fakeService';
import type { HookCall, HookEngine, HookEvent, HookOutcome } from '../hooks';
import { answerActionApprovals, makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import type { AgentServices } from './context';
import { accountTool, apiKeyTool, deviceSignInTool, loginSessionsTool, usageTool } from './accountTools';

let fake: FakeService;
let client: () => ApiClient;
let api: ApiClient;

beforeEach(async () => {
  ({ fake, client } = await startServiceFixture([{ email: 'user@example.com', password: 'secret', uid: 42 }]));
  api = client();
  await api.login('user@example.com', md5Hex('secret'));
});
afterEach(async () => {
  await fake.close();
});

const account = () => fake.users.get('user@example.com')!;

/** Puts a key on the account as the service holds it. */
const addKey = (key: Partial<FakeApiKey> & { id: number; title: string }) =>
  account().apiKeys.push({
    group_code: 'default',
    models: '',
    tokens: null,
    is_admin: 0,
    secret: 'zk-0000000000',
    ...key,
  });

function setup(options: { approve?: boolean; services?: Partial<AgentServices> } = {}) {
  const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/tmp']), options.services ?? {});
  const asked = answerActionApprovals(kit, options.approve === undefined ? {} : { approve: options.approve });
  const context = toolContextOf(kit, 's1', { api });
  return { kit, asked, context };
}

describe('quorvik_account', () => {
  it('shows the overview and performs the check-in once a day', async () => {
    const { context } = setup();
    const overview = await accountTool({}, context);
    expect(overview.content.split('\n')).toEqual([
      'Account: user@example.com (uid 42)',
      'Credit balance: 10,000',
      "Today's check-in: not yet",
      'Invite code: none',
      expect.stringMatching(/^Available models: \d+$/),
    ]);

    const first = await accountTool({ section: 'checkin' }, context);
    expect(first).toMatchObject({
      ok: true,
      content: 'Check-in succeeded; this tier grants +2,000 credits. Current balance: 12,000',
      meta: { granted: 2000, credits: 12000 },
    });
    const again = await accountTool({ section: 'checkin' }, context);
    expect(again).toMatchObject({
      ok: true,
      content: 'Already checked in today; no need to check in again.',
      meta: { already: true },
    });
  });

  it('lists the groups and a group’s models, and refuses an unknown group', async () => {
    const { context } = setup();
    const groups = await accountTool({ section: 'groups' }, context);
    expect(groups.ok).toBe(true);
    expect(groups.content).toMatch(/^default \(default\): Default · multiplier 1 · \d+ model\(s\)$/m);
    const unknown = await accountTool({ section: 'models', group: 'nope' }, context);
    expect(unknown).toMatchObject({ ok: false, error: 'unknown_group' });
    expect(unknown.content).toMatch(/^No available model group "nope"\. Available: default/);
    const current = await accountTool({ section: 'models' }, context);
    expect(current.content).toMatch(/^Current model group default has \d+ available model\(s\):\n/);
  });

  it('reports a service failure with its code', async () => {
    const { context } = setup();
    fake.failNext('GET', '/quorvik/info', { code: -5, msg: 'no permission' });
    expect(await accountTool({}, context)).toEqual({
      ok: false,
      content: 'no permission (error code -5)',
      error: 'no permission (error code -5)',
    });
  });
});

describe('quorvik_usage', () => {
  beforeEach(() => {
    fake.addLedger(account(), { model: 'gpt-fake', credits: 1200, tokens: 3400 });
    fake.addLedger(account(), { model: 'gpt-fake', credits: 5, error: 'upstream timeout' });
    fake.addLedger(account(), { model: '', credits: 2000, type: 'recharge', source: 'web' });
  });

  it.each([['decade'], ['Week']])('refuses the period %j', async (period) => {
    const { context } = setup();
    expect(await usageTool({ period }, context)).toMatchObject({
      ok: false,
      content: `period must be one of today / yesterday / week / month; got "${period}".`,
      error: 'bad_period',
    });
  });

  it('sums consumption by default and everything for type "all", without a type filter', async () => {
    const { context } = setup();
    const consumed = await usageTool({}, context);
    expect(consumed.content).toBe(
      'Period week · type consume\n2 request(s), consumed 1,205 credits, 1 failed\nBy model:\n  gpt-fake: 2 request(s) / 1,205 credits',
    );
    const all = await usageTool({ type: 'all', period: 'today' }, context);
    expect(all.content.split('\n').slice(0, 2)).toEqual([
      'Period today',
      '3 request(s), consumed 3,205 credits, 1 failed',
    ]);
    expect(fake.requestsTo('/user/credits/stats').at(-1)!.query).not.toContain('type=');
    const topUps = await usageTool({ type: 'recharge' }, context);
    expect(topUps.content.split('\n')[1]).toBe('1 request(s), credited 2,000 credits, 0 failed');
  });

  it('lists the newest ledger entries with tokens and failures', async () => {
    const { context } = setup();
    const detail = await usageTool({ detail: true, limit: 500 }, context);
    const lines = detail.content.split('\n');
    expect(lines[0]).toBe('Latest 2 ledger entries (2 total · type consume), newest first, not limited by period:');
    expect(lines[1]).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d gpt-fake 5 credits · failed: upstream timeout$/);
    expect(lines[2]).toMatch(/ gpt-fake 1,200 credits · 3,400 tokens$/);
    expect(fake.requestsTo('/user/credits/list').at(-1)!.body).toMatchObject({ pageSize: 50, type: 'consume' });
  });
});

describe('quorvik_api_key', () => {
  it('creates a key after asking, gives the model its value and lists only hints afterwards', async () => {
    const shown: { title: string; value: string }[] = [];
    const { asked, context } = setup({ services: { showSecret: (s) => (shown.push(s), true) } });
    const created = await apiKeyTool({ action: 'create', title: 'CI', tokens: 0 }, context);
    const secret = account().apiKeys[0]!.secret;
    expect(asked[0]).toMatchObject({
      kind: 'api_key',
      title: 'Create API Key',
      detail: 'Name: CI\nModel group: default\nModel whitelist: unrestricted\nQuota: 0 (disabled on creation)',
    });
    expect(created.content.split('\n')[0]).toBe(`Created key #1 "CI" (group default), value ${secret}.`);
    expect(created.content).toContain('The user has it in a dialog with a copy button.');
    expect(shown).toEqual([{ title: 'API key CI', value: secret }]);

    const listed = await apiKeyTool({}, context);
    expect(listed.content.split('\n')[1]).toBe(
      `#1 CI · group default · ${secret.slice(0, 5)}…${secret.slice(-4)} (hint only) · quota 0 (disabled)`,
    );
    expect(listed.content).not.toContain(secret);
  });

  it('updates with only tokens -1 by sending the whole row with quota null', async () => {
    addKey({
      id: 7,
      title: 'bot',
      group_code: 'pro',
      models: 'a|b',
      tokens: 500,
      is_admin: 1,
      secret: 'zk-secret-value-1234',
    });
    const { asked, context } = setup();
    const updated = await apiKeyTool({ action: 'update', id: 7, tokens: -1 }, context);
    expect(updated).toMatchObject({ ok: true, content: 'Updated key #7: quota → unlimited' });
    expect(asked[0]!.detail).toBe(
      '#7 bot · group pro · zk-se…1234 (hint only) · model whitelist a|b · quota 500 · admin key\nquota → unlimited',
    );
    expect(fake.requestsTo('/user/api/update')[0]!.body).toEqual({
      id: 7,
      title: 'bot',
      group_code: 'pro',
      models: 'a|b',
      tokens: null,
      is_admin: 1,
    });
  });

  it.each([
    [{ action: 'create' }, 'title (the key name) is required', 'missing_title'],
    [{ action: 'update' }, 'id of the key to update is required', 'missing_id'],
    [{ action: 'update', id: 3 }, 'No fields to update', 'no_changes'],
    [{ action: 'delete' }, 'id of the key to delete is required', 'missing_id'],
    [{ action: 'rotate' }, 'Unknown action rotate; available: list / create / update / delete', 'bad_action'],
    [
      { action: 'create', title: 'x', tokens: 'lots' },
      'tokens must be a number: -1 = unlimited, 0 = quota exhausted (disabled), anything else is the credit cap.',
      'bad_tokens',
    ],
  ])('refuses %j before asking', async (args, content, error) => {
    const { asked, context } = setup();
    expect(await apiKeyTool(args, context)).toMatchObject({ ok: false, content, error });
    expect(asked).toEqual([]);
  });

  it('refuses to update a key it cannot read, and deletes only when approved', async () => {
    addKey({ id: 2, title: 'old' });
    const declined = setup({ approve: false });
    expect(await apiKeyTool({ action: 'delete', id: 2 }, declined.context)).toMatchObject({
      content: 'The user declined to delete the API key.',
      error: 'rejected',
    });
    expect(declined.asked[0]).toMatchObject({
      destructive: true,
      confirmLabel: 'Delete',
      detail: '#2 old · group default · zk-00…0000 (hint only)',
    });
    const { context } = setup();
    expect(await apiKeyTool({ action: 'update', id: 9, title: 'x' }, context)).toMatchObject({ error: 'not_found' });
    expect(await apiKeyTool({ action: 'delete', id: 2 }, context)).toMatchObject({
      ok: true,
      content: 'Deleted key #2',
    });
    expect(account().apiKeys).toEqual([]);
  });
});

describe('quorvik_login_sessions', () => {
  /** Another machine signed in to the same account: its own cookie jar. */
  async function otherMachine(device?: { device_name: string; platform: string; app_version: string }) {
    const jar = cookieJarFetch();
    const other = new ApiClient({ adapter: webAdapter(fake.apiBase, jar.fetch), lang: () => 'en-US' });
    await other.login('user@example.com', md5Hex('secret'));
    if (device) await other.loginSessionDescribe(device);
    return other;
  }

  it('lists the sign-ins, refuses this device unasked and revokes another after asking', async () => {
    await api.loginSessionDescribe({ device_name: 'laptop', platform: 'linux', app_version: '1.5.0' });
    const other = await otherMachine({ device_name: 'desk', platform: 'windows', app_version: '1.4.0' });

    const { asked, context } = setup();
    const list = await loginSessionsTool({}, context);
    expect(list.meta).toEqual({ count: 2, others: 1 });
    const lines = list.content.split('\n');
    expect(lines[0]).toBe('2 active sign-in(s), 1 besides this device, most recently active first:');
    const mine = lines.find((l) => l.startsWith('[this device] '))!;
    expect(mine).toMatch(
      /^\[this device\] sid s-\S+ · "laptop" Quorvik linux 1\.5\.0 · last active .* from 127\.0\.0\.1 Loopback · signed in .* via password from 127\.0\.0\.1 Loopback$/,
    );
    const mySid = /sid (\S+)/.exec(mine)![1]!;
    const otherSid = /sid (\S+)/.exec(lines.find((l) => l.includes('"desk"'))!)![1]!;

    expect(await loginSessionsTool({ action: 'revoke', sid: mySid }, context)).toMatchObject({
      error: 'current_device',
    });
    expect(await loginSessionsTool({ action: 'revoke', sid: 'gone' }, context)).toMatchObject({ error: 'not_found' });
    expect(asked).toEqual([]);

    const revoked = await loginSessionsTool({ action: 'revoke', sid: otherSid }, context);
    expect(revoked.content).toBe(
      `Signed out "desk" Quorvik windows 1.4.0 (sid ${otherSid}). It has to sign in again to use the account.`,
    );
    expect(asked[0]).toMatchObject({
      kind: 'login_session',
      title: 'Sign this device out?',
      destructive: true,
      confirmLabel: 'Sign out',
    });
    await expect(other.loginSessions()).rejects.toMatchObject({ code: -4 });
  });

  it('signs out the others after asking and reissues this device’s refresh token', async () => {
    const other = await otherMachine();
    let reissued = 0;
    const { asked, context } = setup({ services: { reissueRefreshToken: async () => void (reissued += 1) } });
    const result = await loginSessionsTool({ action: 'revoke_others' }, context);
    expect(result).toMatchObject({ ok: true, meta: { revoked: 1 } });
    expect(result.content.startsWith('Signed out 1 other listed sign-in(s);')).toBe(true);
    expect(asked[0]!.title).toBe('Sign out all other devices?');
    expect(reissued).toBe(1);
    await expect(other.loginSessions()).rejects.toMatchObject({ code: -4 });
    await expect(api.loginSessions()).resolves.toBeTruthy();

    const declined = setup({ approve: false });
    expect(await loginSessionsTool({ action: 'revoke_others' }, declined.context)).toMatchObject({ error: 'rejected' });
    expect(declined.asked[0]!.detail).toBe(
      'No other devices are listed yet; earlier sign-ins that are not listed are signed out too.',
    );
  });
});

describe('quorvik_device_sign_in', () => {
  /** A pending QR request from another machine; its code with blanks and lower case as a user types it. */
  async function pendingCode(): Promise<string> {
    const created = await client().qrAuthCreate({
      device_name: 'build-box',
      platform: 'linux',
      app_version: '1.5.1',
    } as never);
    return created.code;
  }

  /** A hook engine whose PermissionRequest answers "allow". */
  const allowingHooks: HookEngine = {
    dispatch: async (event: HookEvent, _call: HookCall): Promise<HookOutcome | null> =>
      event === 'PermissionRequest' ? { permission: 'allow', hookId: 'yes' } : null,
  };

  it.each([
    [
      'typed in lower case with a blank',
      (code: string) => `${code.slice(0, 4).toLowerCase()} ${code.slice(4).toLowerCase()}`,
    ],
    ['as the approval link', (code: string) => `https://example.com/qr?c=${code}`],
    ['with 0 and 1 for O and I', (code: string) => code.replace(/O/g, '0').replace(/I/g, '1')],
  ])('asks the user even in mode "full" with an allowing hook, then approves (code %s)', async (_name, typed) => {
    const code = await pendingCode();
    const { kit, asked, context } = setup();
    kit.setMode('full');
    kit.setHooks(allowingHooks);
    const result = await deviceSignInTool({ code: typed(code) }, { ...context, hookApproval: 'allow' });
    const shown = `${code.slice(0, 4)}-${code.slice(4)}`;
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ kind: 'device_sign_in' });
    expect(asked[0]!.detail).toContain('Device: build-box');
    expect(asked[0]!.detail).toContain('Platform: linux');
    expect(asked[0]!.detail).toContain('App version: 1.5.1');
    expect(asked[0]!.detail).toContain('IP: 127.0.0.1 · Region: Loopback');
    expect(result).toMatchObject({
      ok: true,
      content: `Approved sign-in request ${shown} for build-box · linux · 1.5.1 (from 127.0.0.1 · Loopback) as user@example.com. \`quorvik login\` on that machine picks it up within a few seconds and exits with code 0.`,
      meta: { code: shown, status: 'approved', account: 'user@example.com' },
    });
    expect(fake.qr.get(code)!.status).toBe('approved');
  });

  it('leaves the request alone when the user declines, and refuses a malformed code unasked', async () => {
    const code = await pendingCode();
    const { asked, context } = setup({ approve: false });
    expect(await deviceSignInTool({ code }, context)).toMatchObject({
      ok: false,
      content: 'The user declined to approve this sign-in.',
      error: 'rejected',
    });
    expect(fake.qr.get(code)!.status).toBe('scanned');
    expect(await deviceSignInTool({ code: 'ABC' }, context)).toMatchObject({ error: 'bad_code' });
    expect(asked).toHaveLength(1);
  });
});
