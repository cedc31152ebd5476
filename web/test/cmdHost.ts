import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { type ShellBody } from '../src/core/shell/internals';
import { deliverEvent, installInternals } from '../src/core/shell/testing/internals';

export const CMD_HOST_PATH = process.env.QV_CMD_HOST ?? resolve(__dirname, '../../build/qv-cmd-host');
export const cmdHostAvailable = existsSync(CMD_HOST_PATH);
export const cmdHostSkipReason = `test host not built: ${CMD_HOST_PATH} is missing`;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

function toBase64(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString('base64');
}

/**
 * The native test host as a child process speaking JSON lines, with a temporary HOME.
 * `attach` makes it the page's shell transport, so web modules run against real commands.
 */
export class CmdHost {
  readonly home: string;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, Pending>();
  private nextId = 1;
  readonly events: { event: string; payload: unknown }[] = [];
  private exited = false;

  /** `env` adds variables; it may name paths under the host's HOME through `home => env`. */
  constructor(args: string[] = [], extraEnv: (home: string) => NodeJS.ProcessEnv = () => ({})) {
    this.home = mkdtempSync(join(tmpdir(), 'qv-web-host-'));
    const env: NodeJS.ProcessEnv = {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: this.home,
      LANG: 'C.UTF-8',
      ...extraEnv(this.home),
    };
    this.child = spawn(CMD_HOST_PATH, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.resume();
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
    this.child.on('exit', () => {
      this.exited = true;
      for (const p of this.pending.values()) p.reject(new Error('qv-cmd-host exited'));
      this.pending.clear();
    });
  }

  private onLine(line: string): void {
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(line) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof message.event === 'string') {
      this.events.push({ event: message.event, payload: message.payload });
      deliverEvent(message.event, message.payload);
      return;
    }
    const id = message.id as number;
    const waiter = this.pending.get(id);
    if (!waiter) return;
    this.pending.delete(id);
    if (message.ok === true) {
      if (typeof message.bytes === 'string') waiter.resolve(new Uint8Array(Buffer.from(message.bytes, 'base64')));
      else waiter.resolve(message.result ?? null);
    } else {
      waiter.reject(String(message.error ?? ''));
    }
  }

  call(command: string, body: ShellBody): Promise<unknown> {
    // Late calls (a debounced settings write after the test ended) must not write to a closed pipe.
    if (this.exited || this.child.stdin.writableEnded) return Promise.reject(new Error('qv-cmd-host exited'));
    const id = this.nextId++;
    const request: Record<string, unknown> = { id, cmd: command, label: 'main' };
    if (body.kind === 'json') request.args = body.args ?? {};
    else request.payload = toBase64(body.bytes);
    if (body.headers) request.headers = body.headers;
    return new Promise((resolvePromise, reject) => {
      this.pending.set(id, { resolve: resolvePromise, reject });
      this.child.stdin.write(`${JSON.stringify(request)}\n`);
    });
  }

  attach(): void {
    installInternals('cmd-host', 'main', (command, body) => this.call(command, body));
  }

  async close(): Promise<void> {
    if (!this.exited) {
      const done = new Promise((r) => this.child.once('exit', r));
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
      await done;
      clearTimeout(timer);
    }
    rmSync(this.home, { recursive: true, force: true });
  }
}
