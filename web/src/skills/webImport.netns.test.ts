import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../test/cmdHost';
import { startNetnsSites, trustTestCa, type NetnsSites } from '../../test/netnsWeb';
import { hostSkillPrefs, SkillsStore } from './store';
import { discoverSkills, installSkillCandidate, type SkillDownloads } from './webImport';
import { PUBLIC_SKILL_IMPORT_HOSTS } from '../model/service/environment';

/** The app's own retries. */
const DOWNLOADS: SkillDownloads = { hosts: PUBLIC_SKILL_IMPORT_HOSTS, retryDelays: [400, 800] };

// Skill imports from GitHub and npm through the real guarded download of the test host, inside
// the network namespace of scripts/netns-run --addresses: the public hosts are HTTPS fakes on
// the namespace's test addresses, trusted through the test CA. Started any other way the suite
// fails, never skips.

vi.mock('../agent/hooks/hookRuntime', () => ({ notifyConfigChange: () => undefined }));

// The hosts file of the namespace carries these names (scripts/run-tests passes them to netns-run).
const NAMES = {
  'api.github.com': '11.0.0.3',
  'raw.githubusercontent.com': '11.0.0.5',
  'registry.npmjs.org': '11.0.0.6',
  'data.jsdelivr.com': '11.0.0.7',
  'cdn.jsdelivr.net': '11.0.0.8',
};

const manual = (name: string, description: string) =>
  `---\nname: ${name}\ndescription: ${description}\n---\nFollow the steps of ${name}.\n`;
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0xfe, 0x01]);
const json = (body: unknown) => ({
  status: 200,
  body: JSON.stringify(body),
  headers: { 'Content-Type': 'application/json' },
});

describe('skill import from GitHub and npm over qv-cmd-host in a network namespace', () => {
  let fakes: NetnsSites;
  let host: CmdHost;
  let store: SkillsStore;

  beforeAll(async () => {
    // A suite of netns tests fails when it cannot run where it must.
    expect(cmdHostAvailable, cmdHostSkipReason).toBe(true);
    fakes = await startNetnsSites(NAMES, 'qv-skills-netns-');
    const { sites } = fakes;

    // A repository with two skills, one of them carrying a script and a binary asset.
    sites.on('api.github.com/repos/acme/kit', json({ default_branch: 'trunk' }));
    sites.on(
      'api.github.com/repos/acme/kit/git/trees/trunk?recursive=1',
      json({
        truncated: false,
        tree: [
          { type: 'blob', path: 'README.md', size: 10 },
          { type: 'tree', path: 'skills' },
          { type: 'blob', path: 'skills/pdf-fill/SKILL.md', size: 80 },
          { type: 'blob', path: 'skills/pdf-fill/scripts/fill.py', size: 9 },
          { type: 'blob', path: 'skills/pdf-fill/assets/logo.png', size: PNG.length },
          { type: 'blob', path: 'skills/notes/SKILL.md', size: 80 },
        ],
      }),
    );
    const raw = 'raw.githubusercontent.com/acme/kit/trunk';
    sites.on(`${raw}/skills/pdf-fill/SKILL.md`, { status: 200, body: manual('pdf-fill', 'Fills PDF forms') });
    sites.on(`${raw}/skills/pdf-fill/scripts/fill.py`, { status: 200, body: 'print(1)\n' });
    sites.on(`${raw}/skills/pdf-fill/assets/logo.png`, { status: 200, body: PNG });
    sites.on(`${raw}/skills/notes/SKILL.md`, { status: 200, body: manual('notes', 'Keeps notes') });

    // A package with its manual at the top.
    sites.on('registry.npmjs.org/release-skill/latest', json({ name: 'release-skill', version: '1.2.0' }));
    sites.on(
      'data.jsdelivr.com/v1/packages/npm/release-skill@1.2.0',
      json({
        files: [
          { type: 'file', name: 'SKILL.md', size: 80 },
          { type: 'file', name: 'package.json', size: 30 },
          { type: 'directory', name: 'references', files: [{ type: 'file', name: 'style.md', size: 12 }] },
        ],
      }),
    );
    const cdn = 'cdn.jsdelivr.net/npm/release-skill@1.2.0';
    sites.on(`${cdn}/SKILL.md`, { status: 200, body: manual('release-skill', 'Writes release notes') });
    sites.on(`${cdn}/package.json`, { status: 200, body: '{"name":"release-skill"}' });
    sites.on(`${cdn}/references/style.md`, { status: 200, body: '# Style\nShort.\n' });
  });
  afterAll(async () => {
    await fakes?.close();
  });

  beforeEach(async () => {
    host = new CmdHost();
    host.attach();
    await trustTestCa(host, fakes.tls.caFile);
    store = new SkillsStore({ prefs: hostSkillPrefs() });
  });
  afterEach(async () => {
    await host.close();
  });

  const skillDir = (id: string) => join(host.home, '.quorvik', 'skills', id);

  test('a GitHub repository offers its two skills; one installs with its script and binary asset', async () => {
    const found = await discoverSkills(store, 'acme/kit', DOWNLOADS);
    expect(found.source).toMatchObject({ kind: 'github', owner: 'acme', repo: 'kit' });
    expect(found.candidates.map((c) => [c.id, c.rel, c.files])).toEqual([
      ['notes', 'skills/notes', ['SKILL.md']],
      ['pdf-fill', 'skills/pdf-fill', ['SKILL.md', 'scripts/fill.py', 'assets/logo.png']],
    ]);
    const pdf = found.candidates.find((c) => c.id === 'pdf-fill')!;
    const result = await installSkillCandidate(store, found, pdf, DOWNLOADS);
    expect(result.skipped).toEqual([]);
    expect([...result.files].sort()).toEqual(['SKILL.md', 'assets/logo.png', 'scripts/fill.py']);
    expect(readFileSync(join(skillDir('pdf-fill'), 'SKILL.md'), 'utf8')).toContain('Fills PDF forms');
    expect(readFileSync(join(skillDir('pdf-fill'), 'scripts', 'fill.py'), 'utf8')).toBe('print(1)\n');
    expect(readFileSync(join(skillDir('pdf-fill'), 'assets', 'logo.png'))).toEqual(PNG);
    const { skills } = await store.load();
    expect(skills.find((s) => s.id === 'pdf-fill')).toMatchObject({ origin: 'import', enabled: true });
    expect(existsSync(skillDir('notes'))).toBe(false);
  });

  test('an npm package installs from the registry and the mirror, its reference included', async () => {
    const found = await discoverSkills(store, 'npm:release-skill', DOWNLOADS);
    expect(found.candidates).toHaveLength(1);
    const result = await installSkillCandidate(store, found, found.candidates[0]!, DOWNLOADS);
    expect(result.pkg.id).toBe('release-skill');
    expect(readFileSync(join(skillDir('release-skill'), 'references', 'style.md'), 'utf8')).toBe('# Style\nShort.\n');
    expect(statSync(join(skillDir('release-skill'), 'package.json')).isFile()).toBe(true);
    const { skills } = await store.load();
    expect(skills.find((s) => s.id === 'release-skill')?.references?.map((r) => r.name)).toEqual(['style']);
  });
});
