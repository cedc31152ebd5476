import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { md5Hex, mp4Of, startFakeService, type FakeService } from '../../../../tests/fakes/service/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import {
  FakeHttpsSites,
  makeTestTls,
  missingHostNames,
  netnsUnavailableReason,
  trustTestCa,
  type TestTls,
} from '../../../test/netnsWeb';
import { ApiClient } from '../../model/service/client';
import { serviceEnvironment } from '../../model/service/seams';
import { loadServiceEnvironments } from '../../model/service/environment';
import { modelTransportConfig, type TransportConfig } from '../../model/transportConfig';
import { NO_GATEWAYS } from '../../model/testing/noGateways';
import { createModelTransport } from '../../model/transport';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import type { ToolArtifact } from '../turn';
import { generateVideoTool, VIDEO_DOWNLOAD_CAP } from './mediaTools';

// The page's model road of each case: the current service environment's gateway, no gateways.
const freshConfig = (): TransportConfig => modelTransportConfig({ service: serviceEnvironment, gateways: NO_GATEWAYS });
let config = freshConfig();
const configure = (patch: Partial<TransportConfig>) => void (config = { ...config, ...patch });
const resetConfig = () => void (config = freshConfig());

// A hailuo video run whose result file lives on a "public" HTTPS host of the network namespace of
// scripts/netns-run --addresses, downloaded by the real guarded byte fetch of the test host. The
// maker's service (submission and polling) stays a fake on the namespace's own loopback.

// The hosts file of the namespace carries this name (scripts/run-tests passes it to netns-run).
const FILES_HOST = 'videos.test';
const NAMES = { [FILES_HOST]: '11.0.0.2' };

const netnsReason = netnsUnavailableReason();

describe('generate_video downloads over qv-cmd-host in a network namespace', () => {
  let scratch: string;
  let tls: TestTls;
  let sites: FakeHttpsSites;
  let fake: FakeService;
  let host: CmdHost;
  let api: ApiClient;
  let root: string;

  beforeAll(async () => {
    expect(netnsReason).toBeNull();
    expect(missingHostNames(NAMES), 'names missing from the hosts file').toEqual([]);
    expect(cmdHostAvailable, cmdHostSkipReason).toBe(true);
    scratch = mkdtempSync(join(tmpdir(), 'qv-media-netns-'));
    tls = makeTestTls(scratch, Object.keys(NAMES));
    sites = new FakeHttpsSites(tls);
    await sites.listen(Object.values(NAMES));
  });
  afterAll(async () => {
    await sites?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  beforeEach(async () => {
    fake = await startFakeService({ users: [{ email: 'user@example.com', password: 'secret', uid: 42 }] });
    // Result links point at the public-looking host, which serves the fake's result files.
    fake.media.fileOrigin = `https://${FILES_HOST}`;
    sites.serveHost(FILES_HOST, (path) => {
      const file = fake.media.files.get(path);
      return file ? { status: 200, body: file.bytes, headers: { 'Content-Type': file.type } } : undefined;
    });
    host = new CmdHost(['--service-origin', fake.url]);
    host.attach();
    await trustTestCa(host, tls.caFile);
    await loadServiceEnvironments();
    api = new ApiClient({ lang: () => 'en-US' });
    await api.login('user@example.com', md5Hex('secret'));
    root = mkdtempSync(join(tmpdir(), 'qv-media-netns-ws-'));
    // Polling waits run on the fake clock: each wait moves it on and fires what falls due.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 1_700_000_000_000 });
    configure({ delay: (ms) => vi.advanceTimersByTimeAsync(ms).then(() => undefined) });
  });
  afterEach(async () => {
    vi.useRealTimers();
    resetConfig();
    await host.close();
    await fake.close();
    rmSync(root, { recursive: true, force: true });
  });

  function context(artifacts: ToolArtifact[] = []) {
    const kit = makeKit(new ScriptedModel([]), makeWorkspace([root]), { modelRoad: createModelTransport(config) });
    return toolContextOf(kit, 's1', {
      api,
      videoModel: { model: 'MiniMax-H3', credits: 20, options: [{ model: 'MiniMax-H3', credits: 20 }] },
      onArtifact: (a) => artifacts.push(a),
    });
  }

  /** The one result link of the run's task, as the fake service handed it out. */
  function resultPath(): string {
    const paths = [...fake.media.files.keys()].filter((p) => /^\/files\/hl-\d+\.mp4$/.test(p));
    expect(paths).toHaveLength(1);
    return paths[0] ?? '';
  }

  test('the result is fetched from its public host, saved into the workspace and read back', async () => {
    const artifacts: ToolArtifact[] = [];
    const result = await generateVideoTool(
      { prompt: 'a cat walks', model: 'MiniMax-H3', duration: 6, filename: 'cat walk' },
      context(artifacts),
    );
    expect(result.ok, result.content).toBe(true);
    const saved = join(root, 'videos', 'cat walk.mp4');
    expect(JSON.parse(result.content)).toEqual({
      saved: true,
      path: 'videos/cat walk.mp4',
      absolutePath: saved,
      filename: 'cat walk.mp4',
      bytes: 512,
      model: 'MiniMax-H3',
      seconds: 6,
      aspect_ratio: '16:9',
      billing: 'charged per second: 6 seconds including reference media',
    });
    expect(artifacts).toEqual([
      { path: saved, filename: 'cat walk.mp4', relPath: 'videos/cat walk.mp4', bytes: 512, kind: 'other' },
    ]);

    const path = resultPath();
    const onDisk = readFileSync(saved);
    expect(onDisk.equals(fake.media.files.get(path)!.bytes)).toBe(true);
    expect(onDisk.subarray(4, 8).toString('latin1')).toBe('ftyp');
    // The bytes came over TLS from the public host, not from the service's loopback origin.
    const fetched = sites.requestsTo(`${FILES_HOST}${path}`);
    expect(fetched.map((r) => r.method)).toContain('GET');
    expect(fake.requestsTo(path)).toEqual([]);
  });

  test('a result over the download cap fails with its link and nothing is saved', async () => {
    fake.media.nextResult = mp4Of(VIDEO_DOWNLOAD_CAP + 1);
    const result = await generateVideoTool({ prompt: 'p', model: 'MiniMax-H3', filename: 'big' }, context());
    const link = `https://${FILES_HOST}${resultPath()}`;
    expect(result).toMatchObject({
      ok: false,
      error: 'download_failed',
      content:
        `the video was generated but could not be downloaded: response is too large (32.0 MB, limit 32 MB): ${link}` +
        ` You can give the user this link instead: ${link}`,
    });
    expect(() => readFileSync(join(root, 'videos', 'big.mp4'))).toThrow();
  });
});
