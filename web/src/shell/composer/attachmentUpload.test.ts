import { Blob as NodeBlob } from 'node:buffer';
import { FakeShell } from '../../../test/fakeShell';
import type { NativeInvoker, RemoteLink } from '../../core/host/callNative';
import { LOCAL_COMPUTER, remoteComputer } from '../../core/computer/activeComputer';
import {
  attachmentFileName,
  MAX_ATTACHMENT_BYTES,
  RANGE_BYTES,
  resolveAttachment,
  splitRanges,
  uploadAttachment,
  uploadAttachmentBytes,
  type UploadProgress,
} from './attachmentUpload';

const IDLE_LINK: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 0, burst: 0, maxFrameBytes: 1_048_576 }),
};

function bytes(n: number): Uint8Array {
  return Uint8Array.from({ length: n }, (_, i) => i % 251);
}

describe('attachment upload', () => {
  test('stored names: stamp, cleaned stem, random tail, extension', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5);
    expect(attachmentFileName('my report: v2.final.PDF', 'application/pdf', undefined, at)).toMatch(
      /^att-20260102030405-my-report-v2-final-[a-z0-9]{4}\.pdf$/,
    );
    expect(attachmentFileName('.hidden', 'text/plain', undefined, at)).toMatch(
      /^att-20260102030405-hidden-[a-z0-9]{4}\.txt$/,
    );
    expect(attachmentFileName('', 'image/webp', undefined, at)).toMatch(/^att-20260102030405-[a-z0-9]{4}\.webp$/);
    expect(attachmentFileName('photo.heic', 'image/heic', 'jpg', at)).toMatch(/\.jpg$/);
    expect(attachmentFileName('x'.repeat(60) + '.bin', '', undefined, at)).toContain(`-${'x'.repeat(40)}-`);
  });

  test('ranges are cut into pieces of at most the range size', () => {
    expect(
      splitRanges(
        [
          [0, 10],
          [20, 25],
        ],
        4,
      ),
    ).toEqual([
      [0, 4],
      [4, 8],
      [8, 10],
      [20, 24],
      [24, 25],
    ]);
  });

  test('a path is its own attachment on this machine', async () => {
    await expect(resolveAttachment({ kind: 'path', path: '/home/u/a.txt' }, LOCAL_COMPUTER)).resolves.toBe(
      '/home/u/a.txt',
    );
  });

  test(
    'chunked upload: puts every range, re-sends what the commit reports missing, counts progress once',
    { timeout: 60_000 },
    async () => {
      const shell = new FakeShell();
      const received = new Map<number, Uint8Array>();
      let commits = 0;
      shell.on('attachment_put', (args) => {
        received.set(args.offset as number, new Uint8Array(Buffer.from(args.dataB64 as string, 'base64')));
        return null;
      });
      shell.on('attachment_commit', (args) => {
        commits += 1;
        expect(args.sha256).toMatch(/^[0-9a-f]{64}$/);
        // The first commit claims the second range went missing.
        if (commits === 1) return { path: null, missing: [[RANGE_BYTES, RANGE_BYTES + 10]] };
        return { path: `/att/${args.filename as string}`, missing: [] };
      });
      const data = bytes(RANGE_BYTES + 10);
      const progress: UploadProgress[] = [];
      const path = await uploadAttachment(data, 'att-x.bin', LOCAL_COMPUTER, { onProgress: (p) => progress.push(p) });
      expect(path).toBe('/att/att-x.bin');
      expect(commits).toBe(2);
      expect(shell.callsOf('attachment_put').map((c) => c.args.offset)).toEqual([0, RANGE_BYTES, RANGE_BYTES]);
      const joined = new Uint8Array(data.length);
      for (const [offset, chunk] of received) joined.set(chunk, offset);
      expect(joined).toEqual(data);
      const uploading = progress.filter((p) => p.phase === 'uploading').map((p) => p.done);
      expect(Math.max(...uploading)).toBe(data.length);
      expect(uploading.every((done) => done <= data.length)).toBe(true);
    },
  );

  test('an empty file commits at once; five rounds with gaps give up', async () => {
    const shell = new FakeShell();
    shell.on('attachment_put', () => null);
    shell.on('attachment_commit', (args) =>
      (args.total as number) === 0 ? { path: '/att/empty', missing: [] } : { path: null, missing: [[0, 1]] },
    );
    await expect(uploadAttachment(new Uint8Array(0), 'e.bin', LOCAL_COMPUTER)).resolves.toBe('/att/empty');
    expect(shell.callsOf('attachment_put')).toHaveLength(0);
    await expect(uploadAttachment(bytes(5), 'f.bin', LOCAL_COMPUTER)).rejects.toThrow(
      "The attachment didn't arrive completely; add it again",
    );
    expect(shell.callsOf('attachment_commit')).toHaveLength(6);
  });

  test('bytes need the desktop shell and fit the size limit', async () => {
    await expect(uploadAttachmentBytes(new Blob(['x']), 'a.txt', LOCAL_COMPUTER)).rejects.toThrow(
      "Attachments aren't supported here",
    );
    new FakeShell();
    const huge = { size: MAX_ATTACHMENT_BYTES + 1, type: '' } as Blob;
    await expect(uploadAttachmentBytes(huge, 'big.bin', LOCAL_COMPUTER)).rejects.toThrow('over the 32 MB limit');
    // Sent to another computer, the message says why the limit matters there.
    const desk = remoteComputer({ id: 'd', name: 'Desk' }, { ...IDLE_LINK });
    await expect(uploadAttachmentBytes(huge, 'big.bin', desk)).rejects.toThrow(
      'in remote mode, attachments travel over the network to the other computer',
    );
  });
});

describe('uploads over a remote link', () => {
  const link = (budget: { rate: number; burst: number }): RemoteLink => ({
    ready: () => true,
    wait: async () => undefined,
    supports: () => true,
    pushBudget: () => ({ ...budget, maxFrameBytes: 1_048_576 }),
  });
  type Put = { offset: number; answer: (error?: Error) => void };
  /**
   * A scripted controlled computer "Desk" over `budget`'s link, whose own commands take the
   * uploads; puts wait until the test answers them.
   */
  function remote(budget: { rate: number; burst: number }, commit: (args: Record<string, unknown>) => unknown) {
    const puts: Put[] = [];
    const commits: Record<string, unknown>[] = [];
    const native: NativeInvoker = async (command, args = {}) => {
      if (command === 'attachment_put')
        return new Promise((resolve, reject) =>
          puts.push({ offset: args.offset as number, answer: (error) => (error ? reject(error) : resolve(null)) }),
        );
      if (command === 'attachment_commit') {
        commits.push(args);
        return commit(args);
      }
      throw new Error(`unexpected ${command}`);
    };
    const desk = remoteComputer({ id: 'd', name: 'Desk' }, link(budget), { native });
    return { puts, commits, desk };
  }
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const linkError = (code: string) => Object.assign(new Error(`${code}: link lost`), { code });

  let here: FakeShell;
  beforeEach(() => {
    here = new FakeShell();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  test('a path of this computer is read here and uploaded to the controlled one', async () => {
    here.on('workspace_file_size', () => 5).on('workspace_read_bytes', () => Buffer.from('hello').toString('base64'));
    // The page's Blob reads its bytes back; jsdom's cannot.
    vi.stubGlobal('Blob', NodeBlob);
    const { puts, commits, desk } = remote({ rate: 1e12, burst: 1e12 }, (args) => ({
      path: `/desk/att/${args.filename as string}`,
    }));
    const stored = resolveAttachment({ kind: 'path', path: '/home/me/notes.txt' }, desk);
    await vi.waitFor(() => expect(puts).toHaveLength(1));
    puts[0]!.answer();
    await expect(stored).resolves.toMatch(/^\/desk\/att\/att-\d{14}-notes-[a-z0-9]{4}\.txt$/);
    expect(commits).toEqual([expect.objectContaining({ total: 5 })]);
    expect(here.callsOf('workspace_read_bytes').map((c) => c.args.path)).toEqual(['/home/me/notes.txt']);
    expect(here.callsOf('attachment_put')).toEqual([]);
  });

  test('the sends are paced to the link rate after the burst', async () => {
    // One range weighs 349,528 bytes in base64: the burst holds one, the rate one a second.
    const { puts, desk } = remote({ rate: 350_000, burst: 350_000 }, (args) => ({
      path: `/att/${args.filename as string}`,
    }));
    const upload = uploadAttachment(bytes(4 * RANGE_BYTES), 'paced.bin', desk);
    await vi.waitFor(() => expect(puts).toHaveLength(1));
    puts[0]!.answer();
    await settle();
    expect(puts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(puts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(puts).toHaveLength(4);
    for (const put of puts) put.answer();
    await expect(upload).resolves.toBe('/att/paced.bin');
  });

  test('after a link failure the next round starts only once the sends in flight have stopped', async () => {
    let commits = 0;
    const { puts, desk } = remote({ rate: 1e12, burst: 1e12 }, (args) => {
      commits += 1;
      return commits === 1 ? { path: null, missing: [[0, args.total as number]] } : { path: '/att/x.bin' };
    });
    const upload = uploadAttachment(bytes(6 * RANGE_BYTES), 'x.bin', desk);
    await vi.waitFor(() => expect(puts).toHaveLength(4));
    puts[1]!.answer(linkError('DISCONNECTED'));
    await settle();
    // The others stop taking pieces, and nothing of the next round goes out while they still send.
    expect(puts).toHaveLength(4);
    puts[0]!.answer();
    puts[2]!.answer();
    await settle();
    expect(puts).toHaveLength(4);
    puts[3]!.answer();
    await vi.waitFor(() => expect(commits).toBe(1));
    // The retry round's commit reported everything missing: all six ranges go again.
    await vi.waitFor(() => expect(puts).toHaveLength(8));
    for (const put of puts.slice(4)) put.answer();
    await vi.waitFor(() => expect(puts).toHaveLength(10));
    for (const put of puts.slice(8)) put.answer();
    await expect(upload).resolves.toBe('/att/x.bin');
    expect(commits).toBe(2);
  });

  test('aborting while a send waits for the rate rejects at once and sends nothing more', async () => {
    const { puts, commits, desk } = remote({ rate: 1000, burst: 350_000 }, () => ({ path: '/att/never' }));
    const stop = new AbortController();
    const upload = uploadAttachment(bytes(3 * RANGE_BYTES), 'stopped.bin', desk, { signal: stop.signal });
    const failed = expect(upload).rejects.toMatchObject({ name: 'AbortError' });
    await vi.waitFor(() => expect(puts).toHaveLength(1));
    stop.abort();
    await failed;
    puts[0]!.answer();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(puts).toHaveLength(1);
    expect(commits).toEqual([]);
  });
});
