import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../../../core/device/imageBytes';
import { isTerminalReply, PtyStream, type PtyAttachAnswer, type PtyReadAnswer } from './ptyStream';

const enc = new TextEncoder();
const b64 = (text: string) => bytesToBase64(enc.encode(text));

/** A pseudo-console that has produced `output` so far; reads answer from any offset it still holds. */
function fakePty(output: string, opts: { base?: number; status?: string } = {}) {
  const calls: string[] = [];
  const pty = {
    output,
    base: opts.base ?? 0,
    status: opts.status ?? 'running',
    calls,
    async attach(runId: string): Promise<PtyAttachAnswer> {
      calls.push(`attach ${runId}`);
      return { snapshot: b64(`[screen:${pty.output}]`), seq: pty.output.length, status: pty.status };
    },
    async read(_runId: string, since: number): Promise<PtyReadAnswer> {
      calls.push(`read ${since}`);
      if (since < pty.base || since > pty.output.length)
        return { data: '', seq: pty.output.length, reset: true, status: pty.status };
      return { data: b64(pty.output.slice(since)), seq: pty.output.length, reset: false, status: pty.status };
    },
  };
  return pty;
}

function screen() {
  const s = { text: '', resets: 0, fits: 0 };
  const dec = new TextDecoder();
  return {
    s,
    sink: {
      reset: () => {
        s.resets++;
        s.text = '';
      },
      write: (bytes: Uint8Array) => {
        s.text += dec.decode(bytes);
      },
      fit: () => {
        s.fits++;
      },
    },
  };
}

function setup(output = 'hello ', opts: { base?: number; status?: string } = {}) {
  const pty = fakePty(output, opts);
  const { s, sink } = screen();
  const statuses: string[] = [];
  const errors: unknown[] = [];
  const stream = new PtyStream('r1', pty, sink, {
    onStatus: (st) => statuses.push(st),
    onAttachError: (e) => errors.push(e),
  });
  return { pty, s, stream, statuses, errors };
}

const chunk = (seq: number, text: string, skipped = 0) => ({ seq, data: enc.encode(text), skipped });

describe('PtyStream', () => {
  it('attaches from the snapshot, fitting first, and takes its sequence number', async () => {
    const { s, stream, pty } = setup('hello ');
    await stream.start();
    expect(pty.calls).toEqual(['attach r1']);
    expect(s).toEqual({ text: '[screen:hello ]', resets: 1, fits: 1 });
    expect(stream.lastSeq).toBe(6);
  });

  it.each([
    { name: 'a chunk right after the last byte is written whole', chunk: chunk(11, 'world'), text: 'world', reads: 0 },
    { name: 'an overlapping chunk writes only the new tail', chunk: chunk(11, 'o world'), text: 'world', reads: 0 },
    { name: 'overlap by three', chunk: chunk(11, 'llo world'), text: 'world', reads: 0 },
    { name: 'a chunk already seen writes nothing', chunk: chunk(6, 'llo '), text: '', reads: 0 },
    { name: 'a chunk after a gap polls instead', chunk: chunk(13, 'ld!'), text: 'world!!', reads: 1 },
    { name: 'skipped bytes before the chunk are a gap too', chunk: chunk(13, 'd!!', 2), text: 'world!!', reads: 1 },
  ])('$name', async ({ chunk: c, text, reads }) => {
    const { s, stream, pty } = setup('hello ');
    await stream.start();
    pty.output = 'hello world!!';
    s.text = '';
    await stream.chunk(c);
    expect(s.text).toBe(text);
    expect(pty.calls.filter((c) => c.startsWith('read'))).toHaveLength(reads);
    if (reads) expect(stream.lastSeq).toBe(13);
  });

  it('a poll answering reset re-attaches and redraws from the snapshot', async () => {
    const { s, stream, pty } = setup('abc');
    await stream.start();
    // the ring dropped everything before offset 100: our offset 3 is gone
    pty.output = 'x'.repeat(150);
    pty.base = 100;
    await stream.poll();
    expect(pty.calls).toEqual(['attach r1', 'read 3', 'attach r1']);
    expect(s.resets).toBe(2);
    expect(s.fits).toBe(2);
    expect(s.text).toBe(`[screen:${'x'.repeat(150)}]`);
    expect(stream.lastSeq).toBe(150);
  });

  it('reports the first status that is not running once, and keeps reading', async () => {
    const { stream, pty, statuses } = setup('done');
    await stream.start();
    pty.status = 'exited';
    await stream.poll();
    await stream.poll();
    expect(statuses).toEqual(['exited']);
    expect(stream.exited).toBe(true);
  });

  it('an attach failure is reported and the stream stops', async () => {
    const { stream, pty, errors, s } = setup('x');
    pty.attach = async () => {
      throw new Error('no such terminal');
    };
    await stream.start();
    await stream.poll();
    await stream.chunk(chunk(2, 'y'));
    expect(errors).toHaveLength(1);
    expect(s.text).toBe('');
    expect(pty.calls).toEqual([]);
  });

  it('runs queued work in order even when answers arrive out of order', async () => {
    const { s, stream, pty } = setup('a');
    const slowRead = pty.read;
    pty.read = async (runId, since) => {
      await new Promise((r) => setTimeout(r, 20));
      return slowRead(runId, since);
    };
    await stream.start();
    pty.output = 'abc';
    const first = stream.poll();
    const second = stream.chunk(chunk(4, 'cd'));
    pty.output = 'abcd';
    await Promise.all([first, second]);
    expect(s.text).toBe('[screen:a]bcd');
    expect(stream.lastSeq).toBe(4);
  });
});

describe('isTerminalReply', () => {
  it.each([
    ['\x1b[12;40R', true],
    ['\x1b[?1;2c', true],
    ['\x1b[>0;276;0c', true],
    ['\x1b[0n', true],
    ['\x1b[?2004;1$y', true],
    ['\x1bP>|xterm.js(6.0.0)\x1b\\', true],
    ['\x1b]11;rgb:1c1c/1c1c/1e1e\x07', true],
    ['\x1b]10;rgb:e0e0/e0e0/e0e0\x1b\\', true],
    // keys the user typed go through
    ['\x1b[A', false],
    ['\x1b[1;5C', false],
    ['\x1b', false],
    ['\x1b[3~', false],
    ['ls\r', false],
    ['12;40R', false],
  ])('%j → %s', (data, reply) => {
    expect(isTerminalReply(data)).toBe(reply);
  });
});
