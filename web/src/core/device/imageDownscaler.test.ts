import type { DownscaleAnswer, DownscaleRequest } from './downscale';
import { createImageDownscaler, type DownscalePort } from './imageDownscaler';

/** A worker double: records what it is sent and answers when the test says so. */
function fakeWorker() {
  const sent: DownscaleRequest[] = [];
  const port: DownscalePort = {
    postMessage: (request) => void sent.push(request),
    onmessage: null,
    onerror: null,
    onmessageerror: null,
  };
  return {
    port,
    sent,
    answer: (request: DownscaleRequest, width: number) =>
      port.onmessage?.({ data: { id: request.id, ok: true, blob: new Blob(['w']), width, height: width } }),
    crash: () => port.onerror?.(new Event('error')),
  };
}

function rig({ usable = true, start }: { usable?: boolean; start?: () => DownscalePort } = {}) {
  const worker = fakeWorker();
  const onPage: DownscaleRequest[] = [];
  let starts = 0;
  const downscale = createImageDownscaler({
    workersUsable: () => usable,
    startWorker: () => {
      starts += 1;
      return start ? start() : worker.port;
    },
    onPage: async (request): Promise<DownscaleAnswer> => {
      onPage.push(request);
      return { id: request.id, ok: true, blob: new Blob(['p']), width: 1, height: 1 };
    },
  });
  return { downscale, worker, onPage, starts: () => starts };
}

test('requests go to one worker and each answer finds its own request, in any order', async () => {
  const { downscale, worker, onPage, starts } = rig();
  const first = downscale(new Blob(['a']), { maxEdge: 512 });
  const second = downscale(new Blob(['b']));
  expect(worker.sent.map((r) => r.maxEdge)).toEqual([512, undefined]);
  worker.answer(worker.sent[1]!, 20);
  worker.answer(worker.sent[0]!, 10);
  expect([(await first).ok && (await first), (await second).ok && (await second)]).toMatchObject([
    { width: 10 },
    { width: 20 },
  ]);
  expect([starts(), onPage]).toEqual([1, []]);
});

test('a worker that fails hands what it owed to the page and is never used again', async () => {
  const { downscale, worker, onPage, starts } = rig();
  const owed = downscale(new Blob(['a']));
  worker.crash();
  expect(await owed).toMatchObject({ ok: true, width: 1 });
  await downscale(new Blob(['b']));
  expect(worker.sent).toHaveLength(1);
  expect(onPage).toHaveLength(2);
  expect(starts()).toBe(1);
});

test.each([
  ['without workers or off-screen canvases', { usable: false }, 0],
  [
    'when the worker cannot start',
    {
      start: () => {
        throw new Error('refused');
      },
    },
    1,
  ],
])('%s every request is done on the page', async (_name, options, expectedStarts) => {
  const { downscale, onPage, starts } = rig(options);
  await downscale(new Blob(['a']));
  await downscale(new Blob(['b']));
  expect(onPage).toHaveLength(2);
  expect(starts()).toBe(expectedStarts);
});
