import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable } from '../../../../test/cmdHost';
import { localNative } from '../../../core/host/callNative';
import { confinedResourceReader, inlineHtml } from './htmlInline';

// The real reader: the native read resolves links and refuses what lies outside the roots.
describe.skipIf(!cmdHostAvailable)('HTML preview resources against qv-cmd-host', () => {
  let host: CmdHost;
  let home: string;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    home = mkdtempSync(join(tmpdir(), 'qv-html-'));
    mkdirSync(join(home, '.ssh'));
    writeFileSync(join(home, '.ssh/id_rsa'), '-----BEGIN OPENSSH PRIVATE KEY-----');
    mkdirSync(join(home, 'proj/site/css'), { recursive: true });
    writeFileSync(join(home, 'proj/site/css/main.css'), 'h1{color:rgb(1,2,3)}');
    symlinkSync(join(home, '.ssh/id_rsa'), join(home, 'proj/site/key.css'));
    writeFileSync(join(home, 'proj/site/.env'), 'OPENAI_API_KEY=sk-live');
    symlinkSync(join(home, 'proj/site/.env'), join(home, 'proj/site/env.css'));
  });
  afterEach(async () => {
    await host.close();
    rmSync(home, { recursive: true, force: true });
  });

  it('a page inlines its stylesheet, not a key up the tree nor a dot file behind a link', async () => {
    const page = join(home, 'proj/site/index.html');
    const html =
      '<html><head><link rel="stylesheet" href="css/main.css"><link rel="stylesheet" href="../../.ssh/id_rsa">' +
      '<link rel="stylesheet" href="key.css"><link rel="stylesheet" href="env.css"><script src="../../.ssh/id_rsa"></script>' +
      '</head><body><h1>t</h1></body></html>';
    const out = await inlineHtml(html, page, confinedResourceReader(page, localNative));
    expect(out.missing).toEqual(['../../.ssh/id_rsa', 'key.css', 'env.css', '../../.ssh/id_rsa']);
    expect(out.html).toContain('h1{color:rgb(1,2,3)}');
    expect(out.html).not.toContain('PRIVATE KEY');
    expect(out.html).not.toContain('sk-live');
  });
});
