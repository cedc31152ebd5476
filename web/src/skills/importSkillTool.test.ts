import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../../test/fakeShell';
import { skillsDisk } from '../../test/skillsDisk';
import { answerActionApprovals, makeKit, ScriptedModel, toolContextOf } from '../agent/testing/harness';
import { TOOL_IMPLEMENTATIONS } from '../agent/tools/implementations';
import { IMPLEMENTED_TOOLS } from '../agent/tools/registry';
import { PUBLIC_SKILL_IMPORT_HOSTS } from '../model/service/environment';
import { importSkillTool } from './importSkillTool';
import { SkillsStore } from './store';
import type { SkillDownloads } from './webImport';

/** Retries without the waits. */

vi.mock('../agent/hooks/hookRuntime', () => ({ notifyConfigChange: () => undefined }));

const web = vi.hoisted(() => ({ pages: new Map<string, string | number>() }));
vi.mock('../core/webread/fetch', () => ({
  fetchUrlBytes: async (url: string) => {
    const page = web.pages.get(url);
    if (page === undefined) throw new Error(`HTTP 404 (${url})`);
    if (typeof page === 'number') throw new Error(`HTTP ${page} (${url})`);
    return new TextEncoder().encode(page);
  },
}));

const API = 'http://api.test';
const RAW = 'http://raw.test';
const DOWNLOADS: SkillDownloads = {
  hosts: { ...PUBLIC_SKILL_IMPORT_HOSTS, githubApi: API, githubRaw: RAW },
  retryDelays: [0, 0],
};
const manual = (name: string, description = `${name} skill`) =>
  `---\nname: ${name}\ndescription: ${description}\n---\nDo ${name}.\n`;

function repo(files: Record<string, string | number>) {
  web.pages.set(`${API}/repos/o/r`, JSON.stringify({ default_branch: 'main' }));
  web.pages.set(
    `${API}/repos/o/r/git/trees/main?recursive=1`,
    JSON.stringify({ tree: Object.keys(files).map((path) => ({ type: 'blob', path, size: 2048 })) }),
  );
  for (const [path, content] of Object.entries(files)) web.pages.set(`${RAW}/o/r/main/${path}`, content);
}

let disk: ReturnType<typeof skillsDisk>;
let store: SkillsStore;

function setup(options: { approve?: boolean } = {}) {
  const kit = makeKit(new ScriptedModel([]), null);
  const asked = answerActionApprovals(kit, options);
  const context = toolContextOf(kit);
  return {
    run: (args: Record<string, unknown>) => importSkillTool(args, context, { downloads: DOWNLOADS, skills: store }),
    asked,
    kit,
    context,
  };
}

beforeEach(() => {
  web.pages.clear();
  disk = skillsDisk(new FakeShell());
  store = new SkillsStore({ prefs: { read: async () => ({}), write: async () => undefined } });
});

afterEach(() => {});

describe('import_skill', () => {
  it('lists the skills of a source without asking anything', async () => {
    repo({
      'pdf/SKILL.md': manual('pdf'),
      'pdf/fill.py': 'x',
      'xlsx/SKILL.md': manual('xlsx', ''),
      'bad/SKILL.md': 'no',
    });
    const { run, asked } = setup();
    const result = await run({ action: 'scan', source: 'o/r' });
    expect(result).toMatchObject({ ok: true, meta: { source: 'github:o/r', count: 2 } });
    expect(result.content).toBe(
      'github:o/r contains 2 skill(s):\n- pdf (pdf): pdf skill [2 files, 4KB]\n- xlsx (xlsx): (no description)\n\n' +
        'Note: 1 more SKILL.md could not be read (the SKILL.md frontmatter could not be parsed).\n\n' +
        'Pick the one the user asked for and call again with action=install and skill=<id>. If several look plausible, ask the user rather than guessing.',
    );
    expect(asked).toEqual([]);
  });

  it('asks which skill when several are found and none was named', async () => {
    repo({ 'pdf/SKILL.md': manual('pdf'), 'xlsx/SKILL.md': manual('xlsx') });
    const { run, asked } = setup();
    const unnamed = await run({ action: 'install', source: 'o/r' });
    expect(unnamed).toMatchObject({ ok: false, error: 'ambiguous' });
    expect(unnamed.content).toMatch(/^github:o\/r contains 2 skills — say which one via the skill parameter:\n- pdf/);
    const unknown = await run({ action: 'install', source: 'o/r', skill: 'docx' });
    expect(unknown).toMatchObject({ ok: false, error: 'ambiguous' });
    expect(unknown.content).toMatch(/^No skill named「docx」in github:o\/r\. Available:\n- pdf \(pdf\)/);
    expect(asked).toEqual([]);
    expect(disk.folders()).toEqual([]);
  });

  it('installs the only candidate after approval, and updates it the second time', async () => {
    repo({ 'tools/pdf/SKILL.md': manual('pdf'), 'tools/pdf/fill.py': 'print(1)' });
    const { run, asked } = setup();
    const first = await run({ action: 'install', source: 'o/r' });
    expect(first).toMatchObject({ ok: true, meta: { skill: 'pdf', files: 2, updated: false } });
    expect(first.content).toBe(
      'Skill「pdf」has been installed from github:o/r (2 file(s)). From the next turn it appears in the available-skills list; its directory is /home/u/.quorvik/skills/pdf.',
    );
    expect(asked[0]).toMatchObject({
      kind: 'install_skill',
      title: 'Install skill "pdf"',
      confirmLabel: 'Install',
      consequence:
        'From github:o/r, with 1 bundled file (scripts/assets are installed into the skill directory too). Once installed, the model may enable it on its own in any turn.',
    });
    expect(asked[0]!.detail).toBe(`${manual('pdf')}\n\n---\nBundled files:\n- fill.py`);
    expect(disk.files.get('pdf/fill.py')).toBe('print(1)');

    const second = await run({ action: 'install', source: 'o/r', skill: 'TOOLS/PDF' });
    expect(second).toMatchObject({ ok: true, meta: { updated: true } });
    expect(asked[1]).toMatchObject({ title: 'Overwrite skill "pdf"', confirmLabel: 'Overwrite' });
    expect(asked[1]!.consequence).toContain('Replaces the entire contents of the skill with the same name.');
    expect(asked[1]!.consequence).toContain('The installed one moves to the skills trash.');
    expect(disk.trash).toEqual(['pdf']);
  });

  it('writes nothing when the user declines, and installs under a given name', async () => {
    repo({ 'SKILL.md': manual('pdf') });
    const declined = await setup({ approve: false }).run({ action: 'install', source: 'o/r' });
    expect(declined).toMatchObject({ ok: false, error: 'rejected' });
    expect(disk.folders()).toEqual([]);
    const renamed = await setup().run({ action: 'install', source: 'o/r', name: 'My PDF' });
    expect(renamed).toMatchObject({ ok: true, meta: { skill: 'my-pdf' } });
  });

  it.each([
    [{ action: 'scan', source: '  ' }, 'empty', 'source is empty'],
    [{ action: 'scan', source: 'make me a chart skill' }, expect.stringContaining('cannot install'), 'run_shell'],
    [{ action: 'scan', source: 'o/empty' }, 'not_found', 'No SKILL.md found in this source'],
    [{ action: 'list', source: 'o/r' }, 'bad_action', 'Unknown action: list'],
    [{ action: 'install', source: 'o/r', name: 'workspace-board' }, 'install_failed', 'built-in skill'],
  ])('fails %j with %s', async (args, error, text) => {
    repo({ 'SKILL.md': manual('pdf') });
    web.pages.set(`${API}/repos/o/empty`, JSON.stringify({ default_branch: 'main' }));
    web.pages.set(`${API}/repos/o/empty/git/trees/main?recursive=1`, JSON.stringify({ tree: [] }));
    const result = await setup().run(args);
    expect(result).toMatchObject({ ok: false, error });
    expect(result.content).toContain(text);
  });

  it('calls a failed read of every manual a fetch failure', async () => {
    repo({ 'SKILL.md': 502 });
    const result = await setup().run({ action: 'scan', source: 'o/r' });
    expect(result).toMatchObject({ ok: false, error: 'fetch_failed' });
    expect(result.content).toContain('retrying the same source is reasonable');
  });

  it('is offered to the agent and reached through the tool table', async () => {
    expect(IMPLEMENTED_TOOLS.has('import_skill')).toBe(true);
    repo({ 'SKILL.md': manual('pdf') });
    const { kit, context } = setup();
    kit.services.skillTools = {
      save: vi.fn(),
      import: (args, context) => importSkillTool(args, context, { downloads: DOWNLOADS, skills: store }),
    };
    const result = await TOOL_IMPLEMENTATIONS.import_skill!({ action: 'scan', source: 'o/r' }, context);
    expect(result).toMatchObject({ ok: true, meta: { count: 1 } });
  });
});
