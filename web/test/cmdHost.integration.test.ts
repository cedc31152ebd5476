import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { callNative } from '../src/core/host/callNative';
import { getCapabilities, getHost, refreshCapabilities } from '../src/core/host/nativeHost';
import { parseNativeError } from '../src/core/host/nativeError';
import { type ShellBody } from '../src/core/shell/internals';
import { KvDocument } from '../src/core/shell/plugins/store';
import { SqlDatabase } from '../src/core/shell/plugins/sql';
import { shellFetch } from '../src/core/shell/plugins/http';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from './cmdHost';
import { installInternals } from '../src/core/shell/testing/internals';

if (!cmdHostAvailable) console.warn(`[integration] skipped: ${cmdHostSkipReason}`);

/** Which plugin bodies the test host has; a missing one answers "Command ... not found". */
async function probePlugins(): Promise<{ store: boolean; sql: boolean; http: boolean }> {
  if (!cmdHostAvailable) return { store: false, sql: false, http: false };
  const host = new CmdHost();
  const has = async (command: string, args: unknown) => {
    try {
      await host.call(command, { kind: 'json', args });
      return true;
    } catch (error) {
      return !/not found|does not provide/i.test(String(error));
    }
  };
  const result = {
    store: await has('plugin:store|load', { path: 'probe.json', options: { autoSave: false } }),
    sql: await has('plugin:sql|load', { db: 'sqlite:quorvik.db' }),
    http: await has('plugin:http|fetch_cancel', { rid: -1 }),
  };
  await host.close();
  return result;
}

const plugins = await probePlugins();
const suiteName = (name: string, ready: boolean, why: string) => (ready ? name : `${name} (skipped: ${why})`);

describe.skipIf(!cmdHostAvailable)(suiteName('against qv-cmd-host', cmdHostAvailable, cmdHostSkipReason), () => {
  let host: CmdHost;
  beforeEach(() => {
    host = new CmdHost();
    host.attach();
  });
  afterEach(async () => {
    await host.close();
  });

  test('platform_capabilities fills the capabilities record', async () => {
    const caps = await refreshCapabilities();
    expect(caps.os).toBe('linux');
    expect(caps.family).toBe('desktop');
    expect(getCapabilities()).toEqual(caps);
    for (const key of ['canRunShell', 'hasTray', 'hasDisplay', 'canPickFilePaths'])
      expect(typeof (caps as unknown as Record<string, unknown>)[key]).toBe('boolean');
  });

  test('errors come back as texts the parser understands', async () => {
    const argumentError = await callNative('__test_sleep', { ms: 'soon' }).catch((e: unknown) => e);
    expect(String(argumentError)).toMatch(/^invalid args `ms` for command `__test_sleep`: /);
    // The router's argument errors are plain texts: no code, the whole text is the message.
    expect(parseNativeError(argumentError)).toEqual({ message: argumentError, raw: argumentError });
    // Gateway keys are reserved for the native half: a coded argument refusal.
    const coded = await callNative('secret_get', { key: 'gateway-key.x' }).catch((e: unknown) => e);
    expect(parseNativeError(coded)).toEqual({
      code: 'INVALID_ARGUMENT',
      message: 'reserved secret key: gateway-key.x',
      raw: 'INVALID_ARGUMENT: reserved secret key: gateway-key.x',
    });
    const unknown = await callNative('no_such_command').catch((e: unknown) => e);
    expect(parseNativeError(unknown)).toEqual({
      message: 'Command no_such_command not found',
      raw: 'Command no_such_command not found',
    });
  });

  test('an aborted call ends as cancelled natively and leaves the cancel registry empty', async () => {
    const outcomes: Promise<unknown>[] = [];
    const transport = (command: string, body: ShellBody) => {
      const result = host.call(command, body);
      if (command === '__test_sleep')
        outcomes.push(
          result.then(
            () => 'resolved',
            (e: unknown) => `rejected: ${String(e)}`,
          ),
        );
      return result;
    };
    installInternals('cmd-host', 'main', transport);
    const controller = new AbortController();
    const call = callNative('__test_sleep', { ms: 20000 }, { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 100));
    controller.abort(new DOMException('stop', 'AbortError'));
    await expect(call).rejects.toMatchObject({ name: 'AbortError' });
    expect(await outcomes[0]).toBe('rejected: cancelled');
    expect(await callNative('__test_cancel_registry_size')).toBe(0);
  });

  test('a cancel that arrives before the command still cancels it', async () => {
    await callNative('native_cancel', { id: 'nc-early-1' });
    await expect(callNative('__test_sleep', { ms: 20000, cancelId: 'nc-early-1' })).rejects.toBe('cancelled');
  });

  test.skipIf(!plugins.store)(
    suiteName('store documents persist across loads', plugins.store, 'plugin:store not in the test host yet'),
    async () => {
      const doc = await getHost().kv.load('ui.json', { autoSave: false });
      await doc.set('quorvik.lang', 'zh-CN');
      expect(await doc.get('quorvik.lang')).toBe('zh-CN');
      expect(await doc.get('missing')).toBeUndefined();
      const changes: unknown[] = [];
      await doc.onKeyChange('k', (v) => changes.push(v));
      await doc.set('k', 1);
      await doc.delete('k');
      await doc.save();
      const again = await KvDocument.load('ui.json', { autoSave: false });
      await again.reload();
      expect(await again.entries()).toContainEqual(['quorvik.lang', 'zh-CN']);
      await vi.waitFor(() => expect(changes).toEqual([1, undefined]));
    },
  );

  test.skipIf(!plugins.sql)(
    suiteName('the SQL plugin runs statements on quorvik.db', plugins.sql, 'plugin:sql not in the test host yet'),
    async () => {
      const db = await getHost().sql.load('sqlite:quorvik.db');
      expect(db.path).toBe('sqlite:quorvik.db');
      await db.execute('CREATE TABLE IF NOT EXISTS web_probe (id INTEGER PRIMARY KEY, v TEXT)');
      const inserted = await db.execute('INSERT INTO web_probe (v) VALUES ($1)', ['hello']);
      expect(inserted.rowsAffected).toBe(1);
      expect(await db.select('SELECT v FROM web_probe WHERE id = $1', [inserted.lastInsertId])).toEqual([
        { v: 'hello' },
      ]);
      const rows = await db.batch([{ query: 'INSERT INTO web_probe (v) VALUES ($1)', values: ['batched'] }], {
        query: 'SELECT v FROM web_probe ORDER BY id',
      });
      expect(rows).toEqual([{ v: 'hello' }, { v: 'batched' }]);
      await expect(db.batch([{ query: 'INSERT INTO missing_table VALUES (1)' }], null)).rejects.toBeTruthy();
      expect(await new SqlDatabase('sqlite:quorvik.db').select('SELECT count(*) AS n FROM web_probe')).toEqual([
        { n: 2 },
      ]);
    },
  );

  describe.skipIf(!plugins.http)(suiteName('HTTP plugin', plugins.http, 'plugin:http not in the test host yet'), () => {
    let server: Server;
    let base = '';
    beforeAll(async () => {
      server = createServer((req, res) => {
        if (req.url === '/empty') {
          res.writeHead(204).end();
          return;
        }
        res.writeHead(200, { 'content-type': 'text/plain', 'x-echo': String(req.headers['x-probe'] ?? '') });
        res.write('part one, ');
        setTimeout(() => res.end('part two'), 20);
      });
      await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
      base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    });
    afterAll(() => new Promise<void>((r) => server.close(() => r())));

    test('streams a response body and answers 204 without one', async () => {
      // The plugin's scope is the service configuration: point it at the fake.
      await host.close();
      host = new CmdHost(['--service-origin', base]);
      host.attach();
      const response = await shellFetch(`${base}/text`, { headers: { 'x-probe': 'p' } });
      expect(response.status).toBe(200);
      expect(response.headers.get('x-echo')).toBe('p');
      expect(await response.text()).toBe('part one, part two');
      const empty = await shellFetch(`${base}/empty`);
      expect(empty.status).toBe(204);
      expect(empty.body).toBeNull();
    });
  });
});
