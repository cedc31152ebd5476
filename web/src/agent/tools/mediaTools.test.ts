import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { md5Hex, mp4Of, pngOf, startFakeService, type FakeService } from '../../../../tests/fakes/service/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { type ShellBody } from '../../core/shell/internals';
import { imageDimensions, sniffImageMime } from '../../core/device/imageBytes';
import type { MediaBinding } from '../../model/catalog/binding';
import { ApiClient } from '../../model/service/client';
import { serviceEnvironment } from '../../model/service/seams';
import { loadServiceEnvironments } from '../../model/service/environment';
import { modelTransportConfig, type TransportConfig } from '../../model/transportConfig';
import { NO_GATEWAYS } from '../../model/testing/noGateways';
import { createModelTransport } from '../../model/transport';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import type { ReadScope } from './context';
import type { ToolArtifact } from '../turn';
import { generateImageTool, generateVideoTool, mediaModelList, safeOutputName, VIDEO_DOWNLOAD_CAP } from './mediaTools';
import { installInternals } from '../../core/shell/testing/internals';

// The page's model road of each case: the current service environment's gateway, no gateways.
const freshConfig = (): TransportConfig => modelTransportConfig({ service: serviceEnvironment, gateways: NO_GATEWAYS });
let config = freshConfig();
const configure = (patch: Partial<TransportConfig>) => void (config = { ...config, ...patch });
const resetConfig = () => void (config = freshConfig());

describe('media names', () => {
  it.each([
    ['sun/set: at*sea?', '.png', 'sun-set- at-sea-.png'],
    ['  two   words\t', '.mp4', 'two words.mp4'],
    ['Poster.PNG', '.png', 'Poster.PNG'],
    ['', '.png', 'report.png'],
    ['x'.repeat(100), '.png', `${'x'.repeat(80)}.png`],
  ])('%j with %s is %j', (name, ext, expected) => {
    expect(safeOutputName(name, ext)).toBe(expected);
  });

  it('lists models with their credits, per second for per-second video models', () => {
    expect(
      mediaModelList([{ model: 'gpt-image-2', credits: 3 }, { model: 'MiniMax-H3', credits: 20 }, { model: 'x' }]),
    ).toBe('gpt-image-2 (3 credits), MiniMax-H3 (20 credits/second), x');
  });
});

/**
 * The guarded download commands refuse loopback addresses, and the results here live on the fake
 * service's loopback origin: these two commands fetch from it instead, with the native cap and
 * its refusal text. Every other command runs in the real test host.
 */
function guardedDownloadStandIn(calls: { command: string; args: Record<string, unknown> }[]) {
  return async (command: string, body: ShellBody) => {
    const args = (body.kind === 'json' ? (body.args ?? {}) : {}) as Record<string, unknown>;
    calls.push({ command, args });
    const url = String(args.url);
    const response = await fetch(url);
    if (!response.ok) throw `HTTP ${response.status}: ${url}`;
    const bytes = new Uint8Array(await response.arrayBuffer());
    const cap = typeof args.maxBytes === 'number' ? args.maxBytes : 10 * 1024 * 1024;
    if (bytes.length > cap)
      throw `response is too large (${(bytes.length / 1048576).toFixed(1)} MB, limit ${Math.round(cap / 1048576)} MB): ${url}`;
    return command === 'web_fetch_image' ? { bytes: Array.from(bytes) } : bytes;
  };
}

/** jsdom's Blob cannot be read by the platform's Request, which serialises forms; a browser's can. */
function readableJsdomBlobs() {
  const read = (blob: Blob) =>
    new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(blob);
    });
  const proto = Blob.prototype as Partial<Blob>;
  proto.arrayBuffer ??= function (this: Blob) {
    return read(this);
  };
  proto.stream ??= function (this: Blob) {
    const bytes = read(this);
    return new ReadableStream({
      async start(controller) {
        controller.enqueue(new Uint8Array(await bytes));
        controller.close();
      },
    });
  } as Blob['stream'];
}

describe.skipIf(!cmdHostAvailable)(`media tools${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`, () => {
  let fake: FakeService;
  let host: CmdHost;
  let api: ApiClient;
  let root: string;
  let downloads: { command: string; args: Record<string, unknown> }[];

  beforeEach(async () => {
    fake = await startFakeService({ users: [{ email: 'user@example.com', password: 'secret', uid: 42 }] });
    host = new CmdHost(['--service-origin', fake.url]);
    downloads = [];
    const standIn = guardedDownloadStandIn(downloads);
    installInternals('cmd-host', 'main', (command, body) =>
      command === 'web_fetch_image' || command === 'web_fetch_bytes'
        ? standIn(command, body)
        : host.call(command, body),
    );
    await loadServiceEnvironments();
    api = new ApiClient({ lang: () => 'en-US' });
    await api.login('user@example.com', md5Hex('secret'));
    root = mkdtempSync(join(tmpdir(), 'qv-media-'));
    readableJsdomBlobs();
  });
  afterEach(async () => {
    vi.useRealTimers();
    resetConfig();
    await host.close();
    await fake.close();
    rmSync(root, { recursive: true, force: true });
  });

  function setup(
    extra: {
      imageModel?: MediaBinding;
      videoModel?: MediaBinding;
      signal?: AbortSignal;
      readScope?: ReadScope;
    } = {},
  ) {
    const kit = makeKit(
      new ScriptedModel([]),
      makeWorkspace([root], extra.readScope ? { readScope: extra.readScope } : {}),
      { modelRoad: createModelTransport(config) },
    );
    const artifacts: ToolArtifact[] = [];
    const metas: Record<string, unknown>[] = [];
    const context = toolContextOf(kit, 's1', {
      api,
      ...(extra.imageModel ? { imageModel: extra.imageModel } : {}),
      ...(extra.videoModel ? { videoModel: extra.videoModel } : {}),
      ...(extra.signal ? { signal: extra.signal } : {}),
      onArtifact: (a) => artifacts.push(a),
      onToolMeta: (_id, meta) => metas.push(meta),
    });
    return { context, artifacts, metas };
  }

  const runtimeTokenOfUser = () => [...fake.runtimeTokens.entries()].find(([, e]) => e.uid === 42)?.[0];

  describe('generate_image', () => {
    it('saves a URL answer under images/ with a safe name and reads it back', async () => {
      const { context, artifacts } = setup({
        imageModel: { model: 'gpt-image-2', credits: 3, options: [{ model: 'gpt-image-2', credits: 3 }] },
      });
      const result = await generateImageTool(
        { prompt: '  a red square  ', aspect_ratio: '16:9', filename: 'red: square?' },
        context,
      );
      expect(result.ok).toBe(true);
      const content = JSON.parse(result.content) as Record<string, unknown>;
      const saved = join(root, 'images', 'red- square-.png');
      expect(content).toEqual({
        saved: true,
        path: 'images/red- square-.png',
        absolutePath: saved,
        filename: 'red- square-.png',
        bytes: readFileSync(saved).length,
        model: 'gpt-image-2',
        size: '16x9',
        billing: 'charged per image; the exact credit cost is not returned by this endpoint',
      });
      expect(readFileSync(saved)).toEqual(pngOf(16, 9));
      expect(result.billed).toEqual({ tool: 'generate_image', model: 'gpt-image-2', credits: 3, estimated: true });
      expect(result.images?.[0]).toMatchObject({
        detail: 'high',
        alt: '[generated image red- square-.png (16x9) omitted]',
        url: expect.stringMatching(/^data:image\/(png|jpeg);base64,[A-Za-z0-9+/]+=*$/),
      });
      expect(result.meta?.thumbnail).toBe(result.images?.[0]?.url);
      expect(result.meta).toMatchObject({
        model: 'gpt-image-2',
        aspectRatio: '16:9',
        quality: 'standard',
        size: '16x9',
      });
      expect(artifacts).toEqual([
        {
          path: saved,
          filename: 'red- square-.png',
          relPath: 'images/red- square-.png',
          bytes: readFileSync(saved).length,
          kind: 'image',
        },
      ]);

      const [request] = fake.requestsTo('/v1/images/generations');
      expect(request?.headers.authorization).toBe(`Bearer ${runtimeTokenOfUser()}`);
      expect(request?.body).toEqual({
        model: 'gpt-image-2',
        prompt: 'a red square',
        size: '1536x864',
        quality: 'medium',
        response_format: 'url',
      });
      expect(downloads.map((d) => d.command)).toEqual(['web_fetch_image']);
    });

    it('decodes a base64 answer and names the file by time when no name is given', async () => {
      fake.media.images.push({ json: { data: [{ b64_json: pngOf(4, 4).toString('base64') }] } });
      vi.useFakeTimers({ toFake: ['Date'], now: 1_700_000_000_000 });
      const result = await generateImageTool({ prompt: 'dot' }, setup().context);
      expect(result).toMatchObject({ ok: true, meta: { relPath: 'images/image-1700000000000.png', size: '4x4' } });
      expect(readFileSync(join(root, 'images', 'image-1700000000000.png'))).toEqual(pngOf(4, 4));
      expect(result.billed).toBeUndefined();
      expect(downloads).toEqual([]);
    });

    it.each([
      [
        { status: 502, text: '<html>bad gateway</html>' },
        'image API returned non-JSON (HTTP 502): <html>bad gateway</html>',
        'bad_response',
      ],
      [
        { status: 400, json: { error: { message: 'prompt too long' } } },
        'image generation failed: prompt too long',
        'http_400',
      ],
      [{ status: 429, json: { msg: 'slow down' } }, 'image generation failed: slow down', 'http_429'],
      [{ status: 403, json: {} }, 'image generation failed: HTTP 403', 'http_403'],
      [
        { json: { data: [{ finish_reason: 'SAFETY' }] } },
        'gpt-image-2 produced no image (SAFETY): blocked by the safety filter. Rewrite the prompt in plainer, less sensitive terms.',
        'SAFETY',
      ],
      [
        { json: { data: [{ b64_json: Buffer.from('not an image at all').toString('base64') }] } },
        'the model returned an image but it could not be downloaded: The returned base64 is not a recognizable image format',
        'download_failed',
      ],
    ])('answer %j fails with its text', async (answer, content, error) => {
      fake.media.images.push(answer);
      const result = await generateImageTool({ prompt: 'p' }, setup().context);
      expect(result).toMatchObject({ ok: false, content, error });
    });

    it('reports a cancelled call and an unknown model, and charges nothing for either', async () => {
      const aborted = new AbortController();
      aborted.abort();
      expect(await generateImageTool({ prompt: 'p' }, setup({ signal: aborted.signal }).context)).toMatchObject({
        ok: false,
        content: 'image generation was cancelled',
        error: 'cancelled',
      });
      const choice = {
        model: 'gpt-image-2',
        credits: 3,
        options: [{ model: 'gpt-image-2', credits: 3 }, { model: 'gemini-2.5-flash-image' }],
      };
      expect(await generateImageTool({ prompt: 'p', model: 'dall-e' }, setup({ imageModel: choice }).context)).toEqual({
        ok: false,
        content:
          'image model "dall-e" is not available to this account; nothing was generated or charged. Available: gpt-image-2 (3 credits), gemini-2.5-flash-image. Pick one of these, or omit model to use the default.',
        error: 'unknown_model',
      });
      expect(await generateImageTool({ prompt: '  ' }, setup().context)).toEqual({
        ok: false,
        content: 'prompt is empty',
        error: 'empty_prompt',
      });
      expect(fake.requestsTo('/v1/images/generations')).toEqual([]);
    });

    it('notes a bad ratio, an inexact size, a refused transparency and skipped references', async () => {
      writeFileSync(join(root, 'notes.txt'), 'plain text');
      const cases: [Record<string, unknown>, string[]][] = [
        [{ aspect_ratio: 'wide' }, ['aspect_ratio "wide" is not in W:H form, so it was drawn at 1:1']],
        [
          { model: 'gpt-image-1.5', aspect_ratio: '16:9' },
          [
            'gpt-image-1.5 cannot draw 16:9; it was requested at the closest size it supports (1536x1024). Crop the result if the exact ratio matters',
          ],
        ],
        [
          { transparent_background: true, reference_images: ['notes.txt', 'missing.png'] },
          [
            'gpt-image-2 cannot produce transparent backgrounds, so that request was ignored',
            'these reference images were skipped: notes.txt (read or upload failed); missing.png (read or upload failed)',
          ],
        ],
      ];
      for (const [args, notes] of cases) {
        const result = await generateImageTool({ prompt: 'p', ...args }, setup().context);
        expect(result.ok).toBe(true);
        expect((JSON.parse(result.content) as { notes?: string[] }).notes).toEqual(notes);
      }
    });

    it('uploads only the first four local references and sends their links', async () => {
      mkdirSync(join(root, 'refs'));
      for (let i = 1; i <= 5; i++) writeFileSync(join(root, 'refs', `r${i}.png`), pngOf(i, i));
      const refs = [1, 2, 3, 4, 5].map((i) => `refs/r${i}.png`);
      const result = await generateImageTool(
        { prompt: 'p', model: 'gpt-image-1.5', reference_images: refs },
        setup().context,
      );
      expect(result).toMatchObject({ ok: true, meta: { references: 5 } });
      // Each upload is the reference's image (as the workspace reader hands it over), in order.
      const uploads = fake.media.uploads.map((u) => {
        const bytes = new Uint8Array(u.bytes);
        return [u.name, u.type === sniffImageMime(bytes), imageDimensions(bytes)];
      });
      expect(uploads).toEqual([1, 2, 3, 4].map((i) => [`r${i}.png`, true, { width: i, height: i }]));
      const body = fake.requestsTo('/v1/images/generations')[0]?.body as Record<string, unknown>;
      expect((body.image as string[]).map((u) => u.replace(/.*\/files\//, ''))).toEqual(
        [1, 2, 3, 4].map((i) => `upload-${i}-r${i}.png`),
      );
      expect(body.input_fidelity).toBe('high');
    });

    it('refuses a local reference outside the workspace before uploading or calling', async () => {
      const outside = mkdtempSync(join(tmpdir(), 'qv-outside-'));
      try {
        writeFileSync(join(outside, 'secret.png'), pngOf(2, 2));
        const result = await generateImageTool(
          { prompt: 'p', reference_images: [join(outside, 'secret.png')] },
          setup({ readScope: 'workspaceAndSystem' }).context,
        );
        expect(result).toMatchObject({ ok: false, error: 'bad_reference' });
        expect(result.content).toMatch(/^OUTSIDE_WORKSPACE: .*secret\.png is outside what this workspace may read/);
        expect(fake.media.uploads).toEqual([]);
        expect(fake.requestsTo('/v1/images/generations')).toEqual([]);
      } finally {
        rmSync(outside, { recursive: true, force: true });
      }
    });
  });

  describe('generate_video', () => {
    /** Polling waits run on the fake clock: each wait moves it on and fires what falls due. */
    function fakeClock() {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 1_700_000_000_000 });
      configure({ delay: (ms) => vi.advanceTimersByTimeAsync(ms).then(() => undefined) });
    }

    it('submits the openai-videos form, reports progress while polling and saves the clip', async () => {
      fakeClock();
      fake.media.polls.push({ json: { status: 'in_progress', progress: 40 } });
      const { context, metas, artifacts } = setup({
        videoModel: { model: 'veo3.1', credits: 50, options: [{ model: 'veo3.1', credits: 50 }] },
      });
      const result = await generateVideoTool(
        { prompt: 'waves at dusk', aspect_ratio: '9 x 16', duration: 5, filename: 'dusk' },
        context,
      );
      expect(result.ok).toBe(true);
      const saved = join(root, 'videos', 'dusk.mp4');
      expect(JSON.parse(result.content)).toEqual({
        saved: true,
        path: 'videos/dusk.mp4',
        absolutePath: saved,
        filename: 'dusk.mp4',
        bytes: 256,
        model: 'veo3.1',
        seconds: 8,
        aspect_ratio: '9:16',
        billing: 'charged per clip',
        notes: ['veo3.1 always makes 8-second clips; duration was ignored'],
      });
      expect(readFileSync(saved)).toEqual(mp4Of(256));
      expect(result.billed).toEqual({ tool: 'generate_video', model: 'veo3.1', credits: 50, estimated: true });
      expect(artifacts).toEqual([
        { path: saved, filename: 'dusk.mp4', relPath: 'videos/dusk.mp4', bytes: 256, kind: 'other' },
      ]);

      const [submission] = fake.media.submissions;
      expect(submission).toEqual({
        protocol: 'openai-videos',
        contentType: expect.stringMatching(/^multipart\/form-data; boundary=/),
        fields: { model: 'veo3.1', prompt: 'waves at dusk', aspect_ratio: '9:16' },
      });
      const taskId = (result.meta as { taskId: string }).taskId;
      expect(metas).toEqual([
        { model: 'veo3.1', taskId, status: 'queued', progress: 0 },
        { taskId, status: 'in_progress', progress: 40, elapsedSec: 10 },
        { taskId, status: 'completed', progress: 100, elapsedSec: 20 },
      ]);
      expect(fake.requestsTo(`/v1/videos/${taskId}/content`)[0]?.headers.authorization).toBe(
        `Bearer ${runtimeTokenOfUser()}`,
      );
    });

    it('ends polling after three client errors in a row, and after 25 minutes', async () => {
      fakeClock();
      fake.media.polls.push(
        { status: 500, json: { error: { message: 'busy' } } },
        { status: 404, json: { error: { message: 'gone' } } },
        { status: 404, json: { error: { message: 'gone' } } },
        { status: 404, json: { error: { message: 'still gone' } } },
      );
      const broken = await generateVideoTool({ prompt: 'p' }, setup().context);
      const firstId = (broken.meta as { taskId: string }).taskId;
      expect(broken).toEqual({
        ok: false,
        content: `video task ${firstId} was submitted and is billed, but status checks kept failing (still gone). It may still finish on the server; tell the user the task id instead of resubmitting, which would be charged again.`,
        error: 'poll_failed',
        meta: { model: 'veo3.1', taskId: firstId },
      });
      expect(fake.requestsTo(`/v1/videos/${firstId}`)).toHaveLength(4);

      fake.media.polls.splice(
        0,
        Infinity,
        ...Array.from({ length: 200 }, () => ({ json: { status: 'in_progress', progress: 5 } })),
      );
      const slow = await generateVideoTool({ prompt: 'p' }, setup().context);
      const slowId = (slow.meta as { taskId: string }).taskId;
      expect(slow).toMatchObject({
        ok: false,
        content: `video task ${slowId} was submitted and is billed, but it did not finish within 25 minutes. It may still finish on the server; tell the user the task id instead of resubmitting, which would be charged again.`,
      });
      expect(fake.requestsTo(`/v1/videos/${slowId}`).length).toBe(149);
    });

    it('tells a cancel while polling apart from a cancel before submission', async () => {
      fakeClock();
      const stop = new AbortController();
      const { context, metas } = setup({ signal: stop.signal });
      context.onToolMeta = (_id, meta) => {
        metas.push(meta);
        stop.abort();
      };
      const polling = await generateVideoTool({ prompt: 'p' }, context);
      const taskId = (polling.meta as { taskId: string }).taskId;
      expect(polling).toEqual({
        ok: false,
        content: `video task ${taskId} was submitted and is billed, but polling was cancelled. It may still finish on the server; tell the user the task id instead of resubmitting, which would be charged again.`,
        error: 'cancelled',
        meta: { model: 'veo3.1', taskId },
      });
      expect(metas).toEqual([{ model: 'veo3.1', taskId, status: 'queued', progress: 0 }]);

      expect(await generateVideoTool({ prompt: 'p' }, setup({ signal: stop.signal }).context)).toEqual({
        ok: false,
        content: 'video generation was cancelled before it was submitted',
        error: 'cancelled',
        meta: { model: 'veo3.1' },
      });
      expect(fake.media.submissions).toHaveLength(1);
    });

    it('sends a hailuo run with every role, bills per second and downloads the result with the guarded fetch', async () => {
      fakeClock();
      writeFileSync(join(root, 'start.png'), pngOf(8, 8));
      fake.media.polls.push({
        json: (task: { id: string; url?: string }) => ({
          task: {
            status: 'succeeded',
            progress: 1,
            content: { url: task.url },
            usage: { output_seconds: 10, input_seconds: 3 },
          },
        }),
      });
      const { context } = setup({
        videoModel: {
          model: 'veo3.1',
          options: [
            { model: 'veo3.1', credits: 50 },
            { model: 'MiniMax-H3', credits: 20 },
          ],
        },
      });
      const result = await generateVideoTool(
        {
          prompt: 'a cat walks',
          model: 'minimax-h3',
          duration: 10,
          aspect_ratio: '1x1',
          first_frame: 'start.png',
          last_frame: 'https://cdn.example.com/end.png',
          reference_images: 'https://cdn.example.com/look.png',
          reference_videos: ['https://cdn.example.com/move.mp4'],
          reference_audios: ['https://cdn.example.com/purr.mp3'],
        },
        context,
      );
      expect(result.ok).toBe(true);
      expect(JSON.parse(result.content)).toMatchObject({
        model: 'MiniMax-H3',
        seconds: 10,
        aspect_ratio: '1:1',
        billing: 'charged per second: 13 seconds including reference media',
        bytes: 512,
      });
      expect(result.billed).toEqual({ tool: 'generate_video', model: 'MiniMax-H3', credits: 260, estimated: true });
      const [submission] = fake.media.submissions;
      expect(submission).toEqual({
        protocol: 'hailuo',
        body: {
          model: 'MiniMax-H3',
          resolution: '768P',
          duration: 10,
          ratio: '1:1',
          content: [
            { type: 'text', text: 'a cat walks' },
            {
              type: 'image_url',
              image_url: { url: expect.stringMatching(/\/files\/upload-\d+-start\.png$/) },
              role: 'first_frame',
            },
            { type: 'image_url', image_url: { url: 'https://cdn.example.com/end.png' }, role: 'last_frame' },
            { type: 'image_url', image_url: { url: 'https://cdn.example.com/look.png' }, role: 'reference_image' },
            { type: 'video_url', video_url: { url: 'https://cdn.example.com/move.mp4' }, role: 'reference_video' },
            { type: 'audio_url', audio_url: { url: 'https://cdn.example.com/purr.mp3' }, role: 'reference_audio' },
          ],
        },
      });
      expect(fake.requestsTo('/hailuo/v2/video_generation')[0]?.headers.authorization).toMatch(/^Bearer /);
      expect(downloads).toEqual([
        {
          command: 'web_fetch_bytes',
          args: {
            url: expect.stringMatching(/\/files\/hl-\d+\.mp4$/),
            maxBytes: VIDEO_DOWNLOAD_CAP,
            timeoutMs: expect.any(Number),
          },
        },
      ]);
    });

    it.each([
      [
        'a failed task, with its refund text',
        { json: { task: { status: 'failed', error: 'upstream overloaded (429)' } } },
        undefined,
        'MiniMax-H3 failed to generate the video: upstream overloaded (429). Failed tasks of this model are refunded. The upstream is rate-limiting right now: wait about a minute before retrying once, or switch to another video model.',
        'generation_failed',
      ],
      [
        'a result over the download cap',
        undefined,
        mp4Of(VIDEO_DOWNLOAD_CAP + 1),
        /^the video was generated but could not be downloaded: response is too large \(32\.0 MB, limit 32 MB\): (\S+) You can give the user this link instead: \1$/,
        'download_failed',
      ],
      [
        'a page instead of a video',
        undefined,
        Buffer.from('<!doctype html><title>Expired</title>'),
        /^the video was generated but could not be downloaded: not a video file \(37 bytes\): <!doctype html><title>Expired<\/title> You can give the user this link instead: http:\S+\.mp4$/,
        'download_failed',
      ],
    ] as const)(
      'hailuo: %s',
      async (_name, poll, file, content, error) => {
        fakeClock();
        if (poll) fake.media.polls.push(poll);
        if (file) fake.media.nextResult = file;
        const submitted = generateVideoTool({ prompt: 'p', model: 'MiniMax-H3' }, setup().context);
        const result = await submitted;
        expect(result.ok).toBe(false);
        expect(result.error).toBe(error);
        if (typeof content === 'string') expect(result.content).toBe(content);
        else expect(result.content).toMatch(content);
      },
      30_000,
    );

    it('fails openai-videos content that is not a video without a link', async () => {
      fakeClock();
      fake.media.nextResult = Buffer.from('{"error":"nope"} padding');
      const result = await generateVideoTool({ prompt: 'p' }, setup().context);
      expect(result).toMatchObject({
        ok: false,
        content:
          'the video was generated but could not be downloaded: not a video file (24 bytes): {"error":"nope"} padding',
        error: 'download_failed',
      });
    });

    it.each([
      [
        { model: 'MiniMax-H3', duration: 20 },
        'MiniMax-H3 takes a whole number of seconds from 4 to 15; got "20".',
        'bad_duration',
      ],
      [
        { model: 'MiniMax-H3', duration: 6.5 },
        'MiniMax-H3 takes a whole number of seconds from 4 to 15; got "6.5".',
        'bad_duration',
      ],
      [{ aspect_ratio: '1:1' }, 'veo3.1 supports aspect ratios 16:9, 9:16; got "1:1".', 'bad_aspect_ratio'],
      [
        { model: 'MiniMax-H3', reference_images: Array.from({ length: 7 }, (_, i) => `https://x.test/${i}.png`) },
        'MiniMax-H3 accepts at most 6 reference images, got 7.',
        'too_many_inputs',
      ],
      [
        { reference_images: ['https://x.test/a.png'] },
        'veo3.1 does not accept reference images. Models that do: MiniMax-H3.',
        'unsupported_input',
      ],
      [
        { first_frame: 'start.png' },
        'veo3.1 cannot take a first or last frame. Models that can: MiniMax-H3.',
        'unsupported_input',
      ],
      [
        { model: 'MiniMax-H3', reference_videos: ['clips/local.mp4', 'https://x.test/ok.mp4'] },
        'reference videos and audio must be public http(s) URLs; local files cannot be uploaded: clips/local.mp4.',
        'local_media',
      ],
      [
        { model: 'MiniMax-H3', first_frame: 'missing.png' },
        'could not prepare these images, so nothing was submitted or charged: missing.png (read or upload failed).',
        'reference_upload_failed',
      ],
      [
        { model: 'sora-2' },
        'video model "sora-2" is not available to this account; nothing was generated or charged. Available: veo3.1, veo3.1-fast, MiniMax-H3. Pick one of these, or omit model to use the default.',
        'unknown_model',
      ],
    ])('%j is refused before submission', async (args, content, error) => {
      expect(await generateVideoTool({ prompt: 'p', ...args }, setup().context)).toEqual({ ok: false, content, error });
      expect(fake.media.submissions).toEqual([]);
      expect(fake.media.uploads).toEqual([]);
    });

    it('refuses a picked model it does not know how to call', async () => {
      const choice = { model: 'veo3.1', options: [{ model: 'veo3.1' }, { model: 'kling-2' }] };
      expect(await generateVideoTool({ prompt: 'p', model: 'KLING-2' }, setup({ videoModel: choice }).context)).toEqual(
        {
          ok: false,
          content:
            'kling-2 is not a video model this tool knows how to call. Use one of: veo3.1, veo3.1-fast, MiniMax-H3.',
          error: 'unsupported_model',
        },
      );
    });
  });
});
