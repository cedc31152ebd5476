import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../../test/fakeShell';
import { memoryPrefs, SKILLS_ROOT as ROOT, skillsDisk } from '../../test/skillsDisk';
import { BUNDLED_SKILLS, RETIRED_SKILL_IDS } from './catalog';
import { renderBundledSkillMd, SkillsStore } from './store';
import { SkillError, parseSkillMd } from './skillMd';

const hookCalls = vi.hoisted(() => [] as string[]);
vi.mock('../agent/hooks/hookRuntime', () => ({
  notifyConfigChange: (kind: string, detail: string) => hookCalls.push(`${kind}: ${detail}`),
}));

let shell: FakeShell;
let disk: ReturnType<typeof skillsDisk>;
let prefs: ReturnType<typeof memoryPrefs>;
let store: SkillsStore;

/** A new start of the page over the same disk and store file. */
async function restart(): Promise<void> {
  store = new SkillsStore({ prefs });
  await store.load();
  await store.ensureDefaults();
}

const md = (name: string, extra = '') => `---\nname: ${name}\ndescription: ${name} skill\n${extra}---\nDo ${name}.\n`;

beforeEach(() => {
  shell = new FakeShell();
  disk = skillsDisk(shell);
  prefs = memoryPrefs();
  hookCalls.length = 0;
  store = new SkillsStore({ prefs });
});

describe('start-up upkeep', () => {
  it('creates the 21 built-in folders, with references for seven', async () => {
    await restart();
    expect(disk.folders().sort()).toEqual(BUNDLED_SKILLS.map((s) => s.id).sort());
    const withRefs = disk
      .folders()
      .filter((id) => [...disk.files.keys()].some((k) => k.startsWith(`${id}/references/`)));
    expect(withRefs.sort()).toEqual(
      [
        'browser-use',
        'computer-use',
        'skill-creator',
        'visualize',
        'workspace-board',
        'quorvik-guide',
        'zentaro-api',
      ].sort(),
    );
    const visualize = disk.files.get('visualize/SKILL.md')!;
    expect(visualize).toMatch(/## Reference material[\s\S]*- \*\*charts\*\*: which chart for which data/);
    expect(visualize.trimEnd().split('\n').pop()).toMatch(/^- \*\*charts\*\*/);
    expect(disk.files.get('workspace-fs/SKILL.md')).not.toContain('Reference material');
    const parsed = parseSkillMd(disk.files.get('zentaro-api/SKILL.md')!);
    expect(parsed.frontmatter).toMatchObject({ name: 'zentaro-api', version: '1.0.0' });
    expect(parsed.frontmatter.whenToUse).not.toContain('{{');
    expect(parsed.body).not.toMatch(/\{\{(ui|service|computer):/);
    expect(disk.files.get('computer-use/SKILL.md')).toContain('pinentry');

    const { skills } = await store.load();
    expect(skills.map((s) => s.id)).toEqual(BUNDLED_SKILLS.map((s) => s.id));
    expect(skills[0]).toMatchObject({
      origin: 'bundled',
      enabled: true,
      manualOnly: false,
      manualPath: `${ROOT}/workspace-fs/SKILL.md`,
      frontmatter: { title: 'Workspace files' },
    });
  });

  it('writes nothing on a start where the manuals are current', async () => {
    await restart();
    const writes = shell.callsOf('skills_write_file').length;
    await restart();
    expect(shell.callsOf('skills_write_file').length).toBe(writes);
  });

  it('restores an edited built-in manual and keeps a file the user added beside it', async () => {
    await restart();
    const original = disk.files.get('run-shell/SKILL.md');
    disk.files.set('run-shell/SKILL.md', '---\nname: run-shell\n---\nDo anything.');
    disk.files.set('run-shell/notes.md', 'mine');
    disk.files.set('browser-use/references/escape-hatch-and-pitfalls.md', 'edited');
    await restart();
    expect(disk.files.get('run-shell/SKILL.md')).toBe(original);
    expect(disk.files.get('run-shell/notes.md')).toBe('mine');
    expect(disk.files.get('browser-use/references/escape-hatch-and-pitfalls.md')).toBe(
      BUNDLED_SKILLS.find((s) => s.id === 'browser-use')!.references![0]!.body,
    );
  });

  it('deletes retired folders, forgets their switches, and never lists them or built-in names as user skills', async () => {
    disk.files.set('export-pdf/SKILL.md', md('export-pdf'));
    disk.files.set('workspace-fs/SKILL.md', md('impostor'));
    prefs.values.disabled = ['export-pdf', 'mine'];
    disk.files.set('mine/SKILL.md', md('mine'));
    store = new SkillsStore({ prefs });
    const first = await store.load();
    expect(first.skills.filter((s) => s.origin === 'import').map((s) => s.id)).toEqual(['mine']);
    expect(first.skills.find((s) => s.id === 'workspace-fs')!.origin).toBe('bundled');
    await store.ensureDefaults();
    expect(disk.folders()).not.toContain('export-pdf');
    expect(prefs.values.disabled).toEqual(['mine']);
    expect(RETIRED_SKILL_IDS.every((id) => !disk.folders().includes(id))).toBe(true);
  });

  it('keeps a switched-off built-in skill off after a restart', async () => {
    await restart();
    await store.setEnabled('web-research', false);
    await restart();
    const enabled = (await store.listEnabled()).map((s) => s.id);
    expect(enabled).not.toContain('web-research');
    expect(enabled).toHaveLength(20);
    expect(hookCalls).toContain('skills: Skill "web-research" disabled');
  });
});

describe('invocation rules', () => {
  it.each([
    ['a built-in skill follows only the stored mode', 'visualize', undefined, false],
    ['a built-in skill set to manual', 'visualize', 'manual', true],
    ['a user skill whose manual opts out of model invocation', 'quiet', undefined, true],
    ['the same skill set to auto by the user', 'quiet', 'auto', false],
    ['a plain user skill set to manual', 'plain', 'manual', true],
    ['a plain user skill', 'plain', undefined, false],
  ] as const)('%s', async (_name, id, mode, manualOnly) => {
    disk.files.set('quiet/SKILL.md', md('quiet', 'disable-model-invocation: true\n'));
    disk.files.set('plain/SKILL.md', md('plain'));
    await restart();
    if (mode) await store.setInvocation(id, mode);
    await restart();
    expect((await store.load()).skills.find((s) => s.id === id)!.manualOnly).toBe(manualOnly);
  });

  it('raises no change event when the stored mode is set again', async () => {
    await restart();
    await store.setInvocation('visualize', 'manual');
    await store.setInvocation('visualize', 'manual');
    expect(hookCalls.filter((c) => c.includes('invocation'))).toEqual([
      'skills: Skill "visualize" invocation set to manual',
    ]);
  });
});

describe('user skills', () => {
  it('installs from text, switches a disabled skill back on, and reads references', async () => {
    await restart();
    prefs.values.disabled = ['deploy'];
    store = new SkillsStore({ prefs });
    const entry = await store.installFromSkillMd(md('Deploy', 'license: MIT\n'));
    expect(entry).toMatchObject({ id: 'deploy', origin: 'import', enabled: true, dirPath: '~/.quorvik/skills/deploy' });
    expect(prefs.values.disabled).toEqual([]);
    expect(disk.files.get('deploy/SKILL.md')).toContain('license: "MIT"');
    expect(
      await store.writeExtraFiles('deploy', [{ path: 'references/env.md', content: '\n  Env vars\nmore' }]),
    ).toEqual([]);
    const finished = await store.finishInstall('deploy');
    expect(finished.references).toEqual([{ name: 'env', summary: 'Env vars', body: '\n  Env vars\nmore' }]);
    expect(hookCalls).toEqual([
      'skills: Skill "deploy" imported / overwritten',
      'skills: Skill "deploy" imported / overwritten',
    ]);
  });

  it.each([
    ['workspace-fs', 'bundledName', '"workspace-fs" is the name of a built-in skill'],
    ['export-pdf', 'removedName', '"export-pdf" is the name of a retired built-in skill'],
  ])('refuses an import named %s', async (name, code, text) => {
    const error = await store.installFromSkillMd(md(name)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SkillError);
    expect((error as SkillError).code).toBe(code);
    expect((error as SkillError).message).toContain(text);
    expect(shell.callsOf('skills_write_file')).toHaveLength(0);
  });

  it('leaves out user folders whose manual is missing or broken', async () => {
    disk.files.set('broken/SKILL.md', 'no front matter');
    disk.files.set('empty/SKILL.md', '  ');
    disk.files.set('bare/script.sh', 'echo');
    disk.files.set('good/SKILL.md', md('whatever-name'));
    const { skills } = await store.load();
    const users = skills.filter((s) => s.origin === 'import');
    expect(users.map((s) => [s.id, s.frontmatter.name])).toEqual([['good', 'good']]);
  });

  it('deletes a user skill with its switches, and refuses a built-in one', async () => {
    disk.files.set('mine/SKILL.md', md('mine'));
    await restart();
    await store.setEnabled('mine', false);
    await store.setInvocation('mine', 'manual');
    await store.uninstall('mine');
    expect(disk.trash).toEqual(['mine']);
    expect(prefs.values).toEqual({ disabled: [], invocation: {} });
    expect(store.snapshot().some((s) => s.id === 'mine')).toBe(false);
    const refused = await store.uninstall('run-shell').catch((e: unknown) => e as SkillError);
    expect(refused).toMatchObject({
      code: 'bundledUndeletable',
      message: 'Built-in skills cannot be deleted; disable it instead',
    });
  });

  it('reports a skill that cannot be read back after writing', async () => {
    shell.on('skills_write_file', () => {
      throw 'permission denied';
    });
    await expect(store.installFromSkillMd(md('ghost'))).resolves.toMatchObject({ id: 'ghost' });
    await expect(store.finishInstall('ghost')).rejects.toMatchObject({
      code: 'notReadBack',
      message: 'Skill "ghost" could not be read back after writing; check ~/.quorvik/skills/ghost/SKILL.md',
    });
  });

  it('publishes nothing when start-up finds the built-ins as they are, and once for one it changes', async () => {
    await restart();
    store = new SkillsStore({ prefs });
    await store.load();
    const loaded = store.snapshot();
    let calls = 0;
    store.subscribe(() => (calls += 1));
    await store.ensureDefaults();
    expect(calls).toBe(0);
    expect(store.snapshot()).toBe(loaded);
    await store.setEnabled('visualize', false);
    const ran = calls;
    await store.installBundled('visualize');
    expect(calls).toBe(ran + 1);
    expect(store.snapshot().find((s) => s.id === 'visualize')!.enabled).toBe(true);
  });

  it('publishes a new snapshot to subscribers after each change, leaving held ones alone', async () => {
    let calls = 0;
    store.subscribe(() => (calls += 1));
    await store.load();
    const held = store.snapshot();
    await store.setEnabled('visualize', false);
    expect(held.find((s) => s.id === 'visualize')!.enabled).toBe(true);
    expect(store.snapshot().find((s) => s.id === 'visualize')!.enabled).toBe(false);
    expect(calls).toBe(2);
  });
});

it('renders a built-in manual that parses back to its definition', () => {
  for (const skill of BUNDLED_SKILLS) {
    const parsed = parseSkillMd(renderBundledSkillMd(skill));
    expect(parsed.frontmatter.name).toBe(skill.id);
    expect(parsed.frontmatter.description).toBe(skill.description);
  }
});
