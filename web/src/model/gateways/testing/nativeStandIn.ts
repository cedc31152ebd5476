import { FakeShell } from '../../../../test/fakeShell';

// A stand-in for the native half's gateway commands, key-value files and model fetch: keys stay
// here and are attached by auth style only for URLs inside the gateway's synced route, as the
// native half does. Used by unit tests; the real commands are covered by the test-host test.

interface Meta {
  id: string;
  url: string;
  method: string;
  headers: [string, string][];
  gateway: string | null;
  auth: string | null;
}

export interface NativeStandIn {
  shell: FakeShell;
  secrets: Map<string, string>;
  routes: Map<string, string[]>;
  files: Map<string, Map<string, unknown>>;
  fetched: Meta[];
}

export function installNativeStandIn(existing?: Pick<NativeStandIn, 'secrets' | 'files'>): NativeStandIn {
  const shell = new FakeShell();
  const secrets = existing?.secrets ?? new Map<string, string>();
  const files = existing?.files ?? new Map<string, Map<string, unknown>>();
  const routes = new Map<string, string[]>();
  const fetched: Meta[] = [];
  const rids = new Map<number, string>();
  let nextRid = 1;

  shell.on('gateway_sync', (args) => {
    const list = args.routes as { id: string; bases: string[]; proxy: { mode: string } }[];
    routes.clear();
    for (const r of list) {
      if (!/^[a-z0-9-]{1,64}$/.test(r.id)) throw `INVALID_ARGUMENT: invalid gateway id: ${r.id}`;
      routes.set(
        r.id,
        r.bases.map((b) => (b.endsWith('/') ? b : `${b}/`)),
      );
    }
    return null;
  });
  shell.on('gateway_key_set', (args) => {
    const key = String(args.key).trim();
    if (!key || key.length > 8192)
      throw 'INVALID_ARGUMENT: gateway key is empty, too long or contains control characters';
    secrets.set(String(args.id), key);
    return { present: true, hint: null };
  });
  shell.on('gateway_key_delete', (args) => {
    secrets.delete(String(args.id));
    return null;
  });
  shell.on('gateway_key_status', (args) => {
    const key = secrets.get(String(args.id));
    return { present: key !== undefined, hint: key && key.length >= 12 ? `${key.slice(0, 3)}…${key.slice(-4)}` : null };
  });

  shell.on('plugin:store|load', (args) => {
    const path = String(args.path);
    if (!files.has(path)) files.set(path, new Map());
    const rid = nextRid++;
    rids.set(rid, path);
    return rid;
  });
  const doc = (args: Record<string, unknown>) =>
    files.get(rids.get(Number(args.rid)) ?? '') ?? new Map<string, unknown>();
  shell.on('plugin:store|get', (args) => {
    const d = doc(args);
    const key = String(args.key);
    return d.has(key) ? [JSON.parse(JSON.stringify(d.get(key))), true] : [null, false];
  });
  shell.on('plugin:store|set', (args) => {
    doc(args).set(String(args.key), JSON.parse(JSON.stringify(args.value)));
    return null;
  });
  shell.on('plugin:store|save', () => null);

  const streams = new Map<string, ReadableStreamDefaultReader<Uint8Array> | undefined>();
  shell.on('model_fetch_start', async (_args, call) => {
    const meta = JSON.parse(call.headers?.['x-qv-fetch'] ?? '{}') as Meta;
    fetched.push(meta);
    const headers = meta.headers.filter(([name]) => name !== 'authorization');
    if (meta.gateway) {
      const bases = routes.get(meta.gateway);
      if (!bases || !bases.some((b) => meta.url.startsWith(b)))
        throw `NOT_FOUND: no route of gateway ${meta.gateway} holds ${meta.url}`;
      const key = secrets.get(meta.gateway);
      if (meta.auth && meta.auth !== 'none') {
        if (!key) throw `PERMISSION_MISSING: gateway ${meta.gateway} has no key`;
        if (meta.auth === 'bearer') headers.push(['authorization', `Bearer ${key}`]);
        else headers.push([meta.auth, key]);
      }
    }
    const body = call.bytes && call.bytes.length > 0 ? (call.bytes as BodyInit) : undefined;
    const response = await fetch(meta.url, { method: meta.method, headers, body });
    streams.set(meta.id, response.body?.getReader());
    return { status: response.status, statusText: response.statusText, headers: [...response.headers.entries()] };
  });
  shell.on('model_fetch_read', async (args) => {
    const reader = streams.get(String(args.id));
    if (!reader) return Uint8Array.of(1);
    const { done, value } = await reader.read();
    if (done) {
      streams.delete(String(args.id));
      return Uint8Array.of(1);
    }
    const frame = new Uint8Array(value.length + 1);
    frame.set(value);
    return frame;
  });
  shell.on('model_fetch_cancel', (args) => {
    void streams.get(String(args.id))?.cancel();
    streams.delete(String(args.id));
    return null;
  });
  return { shell, secrets, routes, files, fetched };
}
