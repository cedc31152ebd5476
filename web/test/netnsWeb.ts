/**
 * Support for web tests that run inside scripts/netns-run --addresses: a test CA made with the
 * openssl program, HTTPS fakes on the namespace's "public" test addresses, and the test host
 * told to trust that CA and where the fake names live.
 */
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { CmdHost } from './cmdHost';

/** Why this process is not inside a namespace of scripts/netns-run, or null when it is. */
export function netnsUnavailableReason(): string | null {
  if (process.env.QV_NETNS !== '1') return 'network namespaces unavailable: not started through scripts/netns-run';
  const mine = readlinkSync('/proc/self/ns/net');
  if (!process.env.QV_NETNS_OUTER || mine === process.env.QV_NETNS_OUTER)
    return 'network namespaces unavailable: still in the namespace it started in';
  return null;
}

export interface TestTls {
  caFile: string;
  key: string;
  cert: string;
}

/** A CA and one server certificate for `names` (DNS names and IP addresses), written under `dir`. */
export function makeTestTls(dir: string, names: string[]): TestTls {
  const openssl = (...args: string[]) =>
    execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(
    'req',
    '-x509',
    ...ec,
    '-keyout',
    'ca.key',
    '-out',
    'ca.pem',
    '-days',
    '2',
    '-subj',
    '/CN=Quorvik Test CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  );
  openssl('req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', `/CN=${names[0]}`);
  const san = names.map((n) => (/^[\d.]+$/.test(n) || n.includes(':') ? `IP:${n}` : `DNS:${n}`)).join(',');
  writeFileSync(
    join(dir, 'server.ext'),
    `subjectAltName=${san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n`,
  );
  openssl(
    'x509',
    '-req',
    '-in',
    'server.csr',
    '-CA',
    'ca.pem',
    '-CAkey',
    'ca.key',
    '-CAcreateserial',
    '-out',
    'server.pem',
    '-days',
    '2',
    '-extfile',
    'server.ext',
  );
  return {
    caFile: join(dir, 'ca.pem'),
    key: readFileSync(join(dir, 'server.key'), 'utf8'),
    cert: readFileSync(join(dir, 'server.pem'), 'utf8'),
  };
}

export interface FakeAnswer {
  status: number;
  body: string | Buffer;
  headers?: Record<string, string>;
}

/** One request as the fake saw it. */
export interface SeenRequest {
  host: string;
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
}

/**
 * HTTPS fakes on port 443 of the given addresses, answering by host name and path ("host/path"),
 * then by a handler of the whole host; an unknown route answers 404. Every request is logged.
 */
export class FakeHttpsSites {
  readonly seen: SeenRequest[] = [];
  private readonly routes = new Map<string, FakeAnswer>();
  private readonly hosts = new Map<string, (path: string) => FakeAnswer | undefined>();
  private readonly servers: Server[] = [];

  constructor(private readonly tls: TestTls) {}

  on(route: string, answer: FakeAnswer): void {
    this.routes.set(route, answer);
  }

  /** Answers every path of `host` that has no route of its own through `answer` (404 when undefined). */
  serveHost(host: string, answer: (path: string) => FakeAnswer | undefined): void {
    this.hosts.set(host, answer);
  }

  requestsTo(route: string): SeenRequest[] {
    return this.seen.filter((r) => `${r.host}${r.path}` === route);
  }

  async listen(addresses: string[]): Promise<void> {
    for (const address of addresses) {
      const server = createServer({ key: this.tls.key, cert: this.tls.cert }, (req, res) => this.answer(req, res));
      await new Promise<void>((resolve, reject) => {
        server.once('error', reject);
        server.listen(443, address, () => resolve());
      });
      this.servers.push(server);
    }
  }

  private answer(req: IncomingMessage, res: ServerResponse): void {
    const host = (req.headers.host ?? '').replace(/:443$/, '');
    const path = req.url ?? '/';
    this.seen.push({ host, method: req.method ?? 'GET', path, headers: req.headers });
    const found = this.routes.get(`${host}${path}`) ??
      this.hosts.get(host)?.(path) ?? { status: 404, body: 'not found' };
    const body = typeof found.body === 'string' ? Buffer.from(found.body, 'utf8') : found.body;
    res.writeHead(found.status, { 'Content-Length': String(body.length), ...found.headers });
    res.end(req.method === 'HEAD' ? undefined : body);
  }

  async close(): Promise<void> {
    await Promise.all(
      this.servers.map((s) => {
        s.closeAllConnections();
        return new Promise((resolve) => s.close(resolve));
      }),
    );
  }
}

/** Makes the test host trust the test CA. */
export async function trustTestCa(host: CmdHost, caFile: string): Promise<void> {
  await host.call('__test_ca', { kind: 'json', args: { file: caFile } });
}

/**
 * The names that the namespace's hosts file (netns-run --host NAME=ADDRESS) does not map to their
 * address, as "name=address". Every fetch path, the GitHub downloads included, resolves through it.
 */
export function missingHostNames(names: Record<string, string>): string[] {
  const lines = readFileSync('/etc/hosts', 'utf8')
    .split('\n')
    .map((line) => line.trim().split(/\s+/));
  return Object.entries(names)
    .filter(([name, address]) => !lines.some(([first, ...rest]) => first === address && rest.includes(name)))
    .map(([name, address]) => `${name}=${address}`);
}

/** A one-page PDF showing `lines`, with a correct cross-reference table. */
export function makePdf(lines: string[]): Buffer {
  let stream = 'BT /F1 10 Tf 40 740 Td 14 TL\n';
  for (const line of lines) stream += `(${line}) Tj T*\n`;
  stream += 'ET\n';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}endstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let pdf = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((object, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) pdf += `${String(offset).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

/** The HTTPS fakes of a suite with their test CA, served on the addresses of `names`. */
export interface NetnsSites {
  tls: TestTls;
  sites: FakeHttpsSites;
  close(): Promise<void>;
}

/**
 * Checks that the suite runs where it must (inside the namespace, with `names` in its hosts
 * file), then makes the test CA in a scratch folder and starts the fakes.
 */
export async function startNetnsSites(names: Record<string, string>, scratchPrefix: string): Promise<NetnsSites> {
  const reason = netnsUnavailableReason();
  if (reason) throw new Error(reason);
  const missing = missingHostNames(names);
  if (missing.length) throw new Error(`names missing from the hosts file: ${missing.join(', ')}`);
  const scratch = mkdtempSync(join(tmpdir(), scratchPrefix));
  const tls = makeTestTls(scratch, Object.keys(names));
  const sites = new FakeHttpsSites(tls);
  await sites.listen([...new Set(Object.values(names))]);
  return {
    tls,
    sites,
    async close() {
      await sites.close();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}
