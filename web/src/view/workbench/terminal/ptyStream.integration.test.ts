import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { localBridge } from '../../../core/bridge/bridge';
import { bytesToBase64 } from '../../../core/device/imageBytes';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../../test/cmdHost';
import { subscribePtyData } from './ptyEvents';
import { PtyStream } from './ptyStream';
import { ptySourceOf } from './TerminalView';
import { terminalTabs } from './terminalTabs';
import { openTerminalAt, openUserShell } from './useTerminals';

// The terminal's byte stream against real pseudo-consoles of the test host.
if (!cmdHostAvailable) console.warn(`[terminal stream] skipped: ${cmdHostSkipReason}`);

async function until(check: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

function collector() {
  const dec = new TextDecoder();
  const seen = { text: '', resets: 0 };
  return {
    seen,
    sink: {
      reset: () => {
        seen.resets++;
        seen.text = '';
      },
      write: (bytes: Uint8Array) => {
        seen.text += dec.decode(bytes, { stream: true });
      },
      fit: () => undefined,
    },
  };
}

const type = (runId: string, text: string) =>
  localBridge.ptyWrite(runId, bytesToBase64(new TextEncoder().encode(text)));

describe.skipIf(!cmdHostAvailable)('terminal stream over the native pseudo-console', () => {
  let host: CmdHost;
  beforeAll(() => {
    host = new CmdHost();
  });
  beforeEach(() => host.attach());
  afterAll(async () => {
    await host.close();
  });

  test('live chunks carry typed commands in order; the exit is reported once', async () => {
    const runId = await openUserShell('s1', host.home, {
      runId: `term-s1-${Date.now().toString(36)}-live`,
      open: localBridge.ptyOpenUserShell,
    });
    expect(runId).not.toBeNull();
    const { seen, sink } = collector();
    const statuses: string[] = [];
    const stream = new PtyStream(runId!, ptySourceOf(localBridge), sink, {
      onAttachError: (e) => {
        throw e;
      },
      onStatus: (s) => statuses.push(s),
    });
    const stop = subscribePtyData(runId!, (chunk) => void stream.chunk(chunk));
    await stream.start();
    await type(runId!, 'echo qv-$((6*7))\r');
    await until(() => seen.text.includes('qv-42'), 'the echo');
    await type(runId!, "printf 'x%sx\\n' 1 2 3\r");
    await until(() => seen.text.includes('x3x'), 'printf');
    // each byte is written once, in order: every output line appears once
    expect(seen.text.match(/x\dx/g)).toEqual(['x1x', 'x2x', 'x3x']);

    await type(runId!, 'exit 3\r');
    // the exit shows in the next answer after the process is gone; later answers say it again
    await until(() => {
      void stream.poll();
      return statuses.length > 0;
    }, 'the exit');
    await stream.poll();
    await stream.poll();
    expect(statuses).toEqual(['exited']);
    expect(stream.exited).toBe(true);
    stop();
  }, 20_000);

  test('a terminal opened at a folder starts its shell there and asks the panel to show it', async () => {
    const repo = join(host.home, 'repo with space');
    mkdirSync(repo, { recursive: true });
    const runId = await openTerminalAt('s1', repo, { open: localBridge.ptyOpenUserShell });
    expect(runId).toMatch(/^term-s1-/);
    expect(terminalTabs.getState().pending).toMatchObject({ runId, sessionId: 's1' });
    expect(terminalTabs.getState().active.s1).toBe(runId);
    // polled only: the shared event listener stays bound to the host of the first test
    const { seen, sink } = collector();
    const stream = new PtyStream(runId!, ptySourceOf(localBridge), sink, {
      onAttachError: () => undefined,
      onStatus: () => undefined,
    });
    await stream.start();
    await type(runId!, 'echo "at:$PWD:"\r');
    await until(() => {
      void stream.poll();
      return seen.text.includes(`at:${repo}:`);
    }, 'the working folder');
    await localBridge.killShellTask(runId!);
  }, 20_000);

  test('a stream that only polls catches up from where it was, and a second view draws the snapshot', async () => {
    const runId = (await openUserShell(undefined, host.home, {
      runId: `term-global-${Date.now().toString(36)}-poll`,
      open: localBridge.ptyOpenUserShell,
    }))!;
    const { seen, sink } = collector();
    const stream = new PtyStream(runId, ptySourceOf(localBridge), sink, {
      onAttachError: () => undefined,
      onStatus: () => undefined,
    });
    await stream.start();
    const attachedAt = stream.lastSeq;
    await type(runId, 'echo poll-$((40+2))\r');
    await until(() => {
      void stream.poll();
      return seen.text.includes('poll-42');
    }, 'the polled echo');
    expect(stream.lastSeq).toBeGreaterThan(attachedAt);

    const second = collector();
    const late = new PtyStream(runId, ptySourceOf(localBridge), second.sink, {
      onAttachError: () => undefined,
      onStatus: () => undefined,
    });
    await late.start();
    expect(second.seen.resets).toBe(1);
    expect(second.seen.text).toContain('poll-42');
    await localBridge.killShellTask(runId);
  });
});
