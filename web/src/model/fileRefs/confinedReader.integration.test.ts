import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable } from '../../../test/cmdHost';
import { makeConfinedReader } from './confinedReader';
import { localNative } from '../../core/host/callNative';

// The default reader leaves the link resolution and the check to the native read.
describe.skipIf(!cmdHostAvailable)('confined reader against qv-cmd-host', () => {
  let host: CmdHost;
  let dir: string;
  let workspace: string;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    dir = mkdtempSync(join(tmpdir(), 'qv-confined-'));
    workspace = join(dir, 'ws');
    mkdirSync(workspace);
    writeFileSync(join(dir, 'secret.png'), 'outside');
    writeFileSync(join(workspace, 'pic.png'), 'png-bytes');
    writeFileSync(join(workspace, 'code.ts'), 'one\ntwo\nthree\n');
    symlinkSync(join(dir, 'secret.png'), join(workspace, 'link.png'));
    symlinkSync(dir, join(workspace, 'up'));
  });
  afterEach(async () => {
    await host.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it('reads inside the roots and refuses links that lead out', async () => {
    const reader = makeConfinedReader({ roots: [workspace], native: localNative });
    const pic = await reader({ path: join(workspace, 'pic.png'), kind: 'bytes' });
    expect(pic.ok && 'bytes' in pic ? new TextDecoder().decode(pic.bytes) : null).toBe('png-bytes');
    expect(await reader({ path: 'code.ts', kind: 'text', lines: '2-3' })).toMatchObject({
      ok: true,
      text: 'two\nthree',
      from: 2,
    });
    for (const path of [join(workspace, 'link.png'), join(workspace, 'up/secret.png'), join(dir, 'secret.png')]) {
      expect((await reader({ path, kind: 'bytes' })).ok).toBe(false);
    }
  });
});
