import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../../test/fakeShell';
import { skillsDisk } from '../../test/skillsDisk';
import { answerActionApprovals, makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../agent/testing/harness';
import type { AgentWorkspace } from '../agent/turn/workspace';
import { saveSkillTool } from './saveSkillTool';
import { parseSkillMd } from './skillMd';
import { SkillsStore } from './store';
import { classifySkillPath, validateSkillFiles } from './skillFiles';

let shell: FakeShell;
let disk: ReturnType<typeof skillsDisk>;
const repo: Record<string, string> = {};
let store: SkillsStore;

function setup(options: { approve?: boolean; workspace?: AgentWorkspace | null } = {}) {
  const kit = makeKit(new ScriptedModel([]), options.workspace ?? null);
  const asked = answerActionApprovals(kit, options);
  const context = toolContextOf(kit);
  return { run: (args: Record<string, unknown>) => saveSkillTool(args, context, store), asked };
}

const base = { name: 'Release Notes_v2', description: 'Write release notes', body: 'Steps here.' };

beforeEach(() => {
  shell = new FakeShell();
  disk = skillsDisk(shell);
  for (const key of Object.keys(repo)) delete repo[key];
  shell.on('workspace_write_bytes', (a) => {
    repo[String(a.path)] = new TextDecoder().decode(new Uint8Array(a.contents as number[]));
    return (a.contents as number[]).length;
  });
  shell.on('workspace_list_dir', (a) => {
    const dir = String(a.path);
    const names = new Set(
      Object.keys(repo)
        .filter((k) => k.startsWith(`${dir}/`))
        .map((k) => k.slice(dir.length + 1).split('/')[0]!),
    );
    return [...names].map((name) => ({ name, path: `${dir}/${name}`, isDir: true }));
  });
  store = new SkillsStore({ prefs: { read: async () => ({}), write: async () => undefined } });
});

describe('save_skill, user scope', () => {
  it('installs a new skill after approval, with its files and a front matter the store reads back', async () => {
    const { run, asked } = setup();
    const result = await run({
      ...base,
      body: '---\nname: other\n---\nSteps here.',
      when_to_use: 'When releasing',
      files: [{ path: './scripts/notes.sh', content: 'echo notes' }],
    });
    expect(result).toMatchObject({
      ok: true,
      meta: { skill: 'release-notes-v2', updated: false, scope: 'user', files: 2 },
    });
    expect(result.content).toBe(
      'Skill 「release-notes-v2」 has been installed with 1 bundled file(s): scripts/notes.sh. From the next turn it appears in the available-skills list; read its SKILL.md (path listed there) when you need the details.',
    );
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({
      kind: 'install_skill',
      title: 'Install skill "release-notes-v2"',
      confirmLabel: 'Install',
    });
    expect(asked[0]!.detail).toContain('- scripts/notes.sh (10 chars)');
    const parsed = parseSkillMd(disk.files.get('release-notes-v2/SKILL.md')!);
    expect(parsed.frontmatter).toEqual({
      name: 'release-notes-v2',
      description: 'Write release notes',
      whenToUse: 'When releasing',
    });
    expect(parsed.body).toBe('Steps here.');
    expect(disk.files.get('release-notes-v2/scripts/notes.sh')).toBe('echo notes');
  });

  it('updates an installed skill, keeps its manual flag, and names the files it leaves alone', async () => {
    disk.files.set('release-notes-v2/SKILL.md', '---\nname: release-notes-v2\ndescription: old\n---\nOld.');
    disk.files.set('release-notes-v2/assets/logo.svg', '<svg/>');
    await store.load();
    await store.setInvocation('release-notes-v2', 'manual');
    const { run, asked } = setup();
    const result = await run(base);
    expect(asked[0]).toMatchObject({
      title: 'Overwrite skill "release-notes-v2"',
      consequence:
        'Rewrites this 1 file; every turn from now on runs the new version. The other 1 file in the directory stays untouched.',
      confirmLabel: 'Overwrite',
    });
    expect(asked[0]!.detail).toContain('- assets/logo.svg');
    expect(result.meta).toMatchObject({ updated: true });
    expect(result.content).toContain('It is set to manual use');
    expect(result.content).toContain('Left untouched in its directory: assets/logo.svg');
    expect(parseSkillMd(disk.files.get('release-notes-v2/SKILL.md')!).frontmatter.disableModelInvocation).toBe(true);
  });

  it.each([
    [{ name: 'x' }, 'bad_name'],
    [{ name: '!!!' }, 'bad_name'],
    [{ description: ' ' }, 'missing_description'],
    [{ body: '---\ntitle: t\n---\n' }, 'missing_body'],
    [{ files: [{ path: 'SKILL.md', content: 'x' }] }, 'bad_files'],
    [{ name: 'workspace-fs' }, 'name_taken'],
  ])('refuses %j with %s before asking', async (patch, error) => {
    const { run, asked } = setup();
    expect(await run({ ...base, ...patch })).toMatchObject({ ok: false, error });
    expect(asked).toEqual([]);
    expect(shell.callsOf('skills_write_file')).toEqual([]);
  });

  it('writes nothing when the user declines', async () => {
    const { run } = setup({ approve: false });
    expect(await run(base)).toMatchObject({ ok: false, error: 'rejected' });
    expect(disk.files.size).toBe(0);
  });
});

describe('save_skill, project scope', () => {
  it('writes the skill into the repository folder', async () => {
    const { run, asked } = setup({ workspace: makeWorkspace(['/repo']) });
    const result = await run({ ...base, scope: 'project', files: [{ path: 'ref.md', content: 'R' }] });
    expect(result).toMatchObject({ ok: true, meta: { scope: 'project', updated: false, files: 2 } });
    expect(asked[0]).toMatchObject({ title: 'Create skill "release-notes-v2" in the repo', confirmLabel: 'Write' });
    expect(Object.keys(repo).sort()).toEqual([
      '/repo/.quorvik/skills/release-notes-v2/SKILL.md',
      '/repo/.quorvik/skills/release-notes-v2/ref.md',
    ]);
    expect(disk.files.size).toBe(0);
  });

  it('refuses an id installed on this machine before asking', async () => {
    disk.files.set('release-notes-v2/SKILL.md', '---\nname: release-notes-v2\ndescription: d\n---\nB');
    const { run, asked } = setup({ workspace: makeWorkspace(['/repo']) });
    expect(await run({ ...base, scope: 'project' })).toMatchObject({ ok: false, error: 'name_taken_local' });
    expect(asked).toEqual([]);
    expect(repo).toEqual({});
  });
});

describe('skill files', () => {
  it.each([
    [
      Array.from({ length: 17 }, (_, i) => ({ path: `f${i}.md`, content: 'x' })),
      /^Too many files: 17, the limit is 16\./,
    ],
    [[{ path: 'a/b/c/d/e.md', content: 'x' }], /^Invalid file path: "a\/b\/c\/d\/e\.md"/],
    [[{ path: 'C:/x.md', content: 'x' }], /^Invalid file path/],
    [[{ path: 'skill.MD', content: 'x' }], /^SKILL\.md cannot go in files/],
    [
      [
        { path: 'a.md', content: 'x' },
        { path: './a.md', content: 'y' },
      ],
      /^Duplicate file path: a\.md\./,
    ],
    [[{ path: 'a.md', content: 5 }], /^File a\.md has no content/],
    [[{ path: 'a.md', content: 'x'.repeat(32_001) }], /^File a\.md is 32001 characters/],
    [
      Array.from({ length: 6 }, (_, i) => ({ path: `f${i}.md`, content: 'x'.repeat(30_000) })),
      /^The bundled files add up to 180000 characters/,
    ],
    ['not a list', /^files must be an array/],
  ])('refuses %#', (files, message) => {
    const result = validateSkillFiles(files);
    expect(result.ok).toBe(false);
    expect(!result.ok && result.error).toMatch(message);
  });

  it('accepts ./references/api.md as references/api.md', () => {
    expect(validateSkillFiles([{ path: './references/api.md', content: 'x' }])).toEqual({
      ok: true,
      files: [{ path: 'references/api.md', content: 'x' }],
    });
  });

  it.each([
    ['C:/proj/.claude/skills/Deploy/references/env.md', { skillId: 'deploy', kind: 'reference', refName: 'env' }],
    ['C:\\proj\\.claude\\skills\\Deploy\\references\\env.md', { skillId: 'deploy', kind: 'reference', refName: 'env' }],
    ['/home/u/.quorvik/skills/run-shell/SKILL.md', { skillId: 'run-shell', kind: 'manual' }],
    ['/home/u/skills/run-shell/SKILL.md', null],
    ['/repo/.cursor/skills/x/notes.md', null],
  ])('classifies %s', (path, expected) => {
    expect(classifySkillPath(path)).toEqual(expected);
  });
});
