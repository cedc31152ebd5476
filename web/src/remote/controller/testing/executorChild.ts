import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { FakeService } from '../../relay/testing/relayFixture';

const WEB = resolve(__dirname, '../../../..');
const SCRIPT = resolve(WEB, 'test/executorProcess.ts');
const VITE_NODE = resolve(WEB, 'node_modules/.bin/vite-node');

export interface ExecutorMessage {
  type: string;
  deviceId?: string;
  workspace?: string;
  home?: string;
  message?: string;
}

/** An executor running in a child process (test/executorProcess.ts), seen through its status lines. */
export interface ExecutorChild {
  readonly deviceId: string;
  /** The executor's workspace folder, where its shell commands run. */
  readonly workspace: string;
  readonly messages: ExecutorMessage[];
  /** Resolves with the first status line of `type` (one already seen counts). */
  next(type: string): Promise<ExecutorMessage>;
  /** Allows the controller that waits for confirmation. */
  allow(): void;
  stop(): Promise<void>;
  /** Ends the process at once, as a crash or a power cut would: nothing is said to the relay. */
  kill(): Promise<void>;
}

/** Starts the executor process against the fake service and model provider; resolves once it serves. */
export async function spawnExecutor(
  service: FakeService,
  providerUrl: string,
  options: { deviceId?: string; name?: string } = {},
): Promise<ExecutorChild> {
  const args = {
    serviceUrl: service.url,
    apiBase: service.apiBase,
    providerUrl,
    deviceId: options.deviceId ?? 'desk-1',
    ...(options.name ? { name: options.name } : {}),
  };
  const child: ChildProcessWithoutNullStreams = spawn(VITE_NODE, [SCRIPT, JSON.stringify(args)], {
    cwd: WEB,
    env: { ...process.env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const output: string[] = [];
  const messages: ExecutorMessage[] = [];
  const waiters: { type: string; resolve: (m: ExecutorMessage) => void; reject: (e: Error) => void }[] = [];
  let exited: Error | undefined;
  const fail = (error: Error) => {
    exited = error;
    for (const w of waiters.splice(0)) w.reject(error);
  };
  child.stderr.on('data', (chunk: Buffer) => output.push(chunk.toString()));
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('@executor ')) return void output.push(line);
    const message = JSON.parse(line.slice('@executor '.length)) as ExecutorMessage;
    messages.push(message);
    if (message.type === 'failed') return fail(new Error(`executor process failed: ${message.message}`));
    for (const w of waiters.filter((w) => w.type === message.type)) {
      waiters.splice(waiters.indexOf(w), 1);
      w.resolve(message);
    }
  });
  const exit = new Promise<void>((done) =>
    child.on('exit', (code, signal) => {
      fail(new Error(`executor process exited (${code ?? signal}):\n${output.join('\n').slice(-4000)}`));
      done();
    }),
  );
  const next = (type: string) => {
    const seen = messages.find((m) => m.type === type);
    if (seen) return Promise.resolve(seen);
    if (exited) return Promise.reject(exited);
    return new Promise<ExecutorMessage>((resolveMessage, reject) =>
      waiters.push({ type, resolve: resolveMessage, reject }),
    );
  };
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.stdin.end();
      const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exit;
      clearTimeout(kill);
    }
  };
  let ready: ExecutorMessage;
  try {
    ready = await next('ready');
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    deviceId: ready.deviceId!,
    workspace: ready.workspace!,
    messages,
    next,
    allow: () => void child.stdin.write(`${JSON.stringify({ type: 'allow' })}\n`),
    stop,
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exit;
      // A killed process cleans nothing up itself.
      for (const dir of [ready.workspace, ready.home]) if (dir) rmSync(dir, { recursive: true, force: true });
    },
  };
}
