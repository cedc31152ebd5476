import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../../test/fakeShell';
import { workspaceDisk, workspaceDiskNative } from '../../test/skillsDisk';
import { bridgeOf, localBridge } from '../core/bridge/bridge';
import { activeComputerSwitch, remoteComputer } from '../core/computer/activeComputer';
import type { RemoteLink } from '../core/host/callNative';
import { selectPromptSkills, skillsSection } from '../agent/prompt/systemPrompt';
import type { AgentWorkspace } from '../agent/turn/workspace';
import { mergeProjectSkills, ProjectSkillPrefs, scanProjectSkills, type ProjectSkillPrefsFile } from './projectSkills';
import { SkillsStore, type InstalledSkill } from './store';
import { inspectProjectSkills, installedSkillsEnabled } from './inspectorSkills';
import { ProjectSkillScans } from './services';
import { loadSkillsForTurn, selectableSkillIds } from './turnSkills';

const manual = (name: string, extra = '') =>
  `---\nname: ${name}\ndescription: ${name} from repo\n${extra}---\nSteps.\n`;

function workspace(id: string, ...roots: string[]): AgentWorkspace {
  return { id, roots: roots.map((path) => ({ path })), security: {} as AgentWorkspace['security'] };
}

function memoryFile(): ProjectSkillPrefsFile & { values: { disabled?: unknown; invocation?: unknown } } {
  const file = {
    values: {} as { disabled?: unknown; invocation?: unknown },
    async read() {
      return structuredClone(file.values);
    },
    async write(values: { disabled: string[]; invocation: Record<string, string> }) {
      file.values = structuredClone(values);
    },
  };
  return file;
}

let shell: FakeShell;
let prefs: ReturnType<typeof memoryFile>;
let projectPrefs: ProjectSkillPrefs;

beforeEach(() => {
  shell = new FakeShell();
  prefs = memoryFile();
  projectPrefs = new ProjectSkillPrefs(prefs);
});

describe('scanProjectSkills', () => {
  it('lets .quorvik beat .claude beat .cursor, and the first root beat the second', async () => {
    workspaceDisk(shell, {
      '/a/.quorvik/skills/deploy/SKILL.md': manual('deploy'),
      '/a/.claude/skills/deploy/SKILL.md': manual('deploy'),
      '/a/.claude/skills/lint/SKILL.md': manual('lint'),
      '/a/.cursor/skills/no-manual/run.sh': 'echo',
      '/b/.quorvik/skills/lint/SKILL.md': manual('lint'),
      '/b/.cursor/skills/docs/SKILL.md': manual('docs', 'disable-model-invocation: true\n'),
    });
    const scan = await scanProjectSkills(workspace('w', '/a', '/b/'), localBridge);
    expect(scan.skills.map((s) => [s.id, s.projectRoot, s.dirPath, s.manualPath])).toEqual([
      ['deploy', '/a', '.quorvik/skills/deploy', '/a/.quorvik/skills/deploy/SKILL.md'],
      ['lint', '/a', '.claude/skills/lint', '/a/.claude/skills/lint/SKILL.md'],
      ['docs', '/b/', '.cursor/skills/docs', '/b/.cursor/skills/docs/SKILL.md'],
    ]);
    expect(scan.skills[2]).toMatchObject({ origin: 'project', enabled: true, manualOnly: true });
    expect(scan.shadowed).toEqual([
      { id: 'deploy', root: '/a', dirPath: '.claude/skills/deploy', shadowedBy: '/a/.quorvik/skills/deploy' },
      { id: 'lint', root: '/b/', dirPath: '.quorvik/skills/lint', shadowedBy: '/a/.claude/skills/lint' },
    ]);
    expect(scan.errors).toEqual([]);
  });

  it.each([
    [['/a'], '.claude/skills/bad/SKILL.md'],
    [['/a', '/b'], '/a/.claude/skills/bad/SKILL.md'],
  ])('reports a manual without front matter with roots %j as %s', async (roots, path) => {
    workspaceDisk(shell, {
      '/a/.claude/skills/bad/SKILL.md': '# just text',
      '/a/.claude/skills/ok/SKILL.md': manual('ok'),
    });
    const scan = await scanProjectSkills(workspace('w', ...roots), localBridge);
    expect(scan.errors).toEqual([{ path, message: 'SKILL.md has no frontmatter (it must start with ---)' }]);
    expect(scan.skills.map((s) => s.id)).toEqual(['ok']);
  });

  it('stops at 24 skills and answers the empty scan without roots', async () => {
    const files: Record<string, string> = {};
    for (let i = 10; i < 40; i += 1) files[`/a/.quorvik/skills/s${i}/SKILL.md`] = manual(`s${i}`);
    workspaceDisk(shell, files);
    expect((await scanProjectSkills(workspace('w', '/a'), localBridge)).skills).toHaveLength(24);
    expect(await scanProjectSkills(workspace('w'), localBridge)).toEqual({ skills: [], errors: [], shadowed: [] });
  });
});

describe('project skill switches', () => {
  const skill = (id: string, manualOnly = false): InstalledSkill => ({
    id,
    frontmatter: { name: id, description: '', ...(manualOnly ? { disableModelInvocation: true } : {}) },
    body: '',
    origin: 'project',
    installedAt: 0,
    enabled: true,
    manualOnly,
  });

  it('switch a skill off in one workspace only, and persist across a reload', async () => {
    await projectPrefs.setEnabled('ws1', 'deploy', false);
    await projectPrefs.setInvocation('ws1', 'docs', 'auto');
    expect(prefs.values).toEqual({ disabled: ['ws1:deploy'], invocation: { 'ws1:docs': 'auto' } });
    projectPrefs = new ProjectSkillPrefs(prefs);
    await projectPrefs.load();
    const skills = [skill('deploy'), skill('docs', true)];
    expect(projectPrefs.apply('ws1', skills).map((s) => [s.id, s.enabled, s.manualOnly])).toEqual([
      ['deploy', false, false],
      ['docs', true, false],
    ]);
    expect(projectPrefs.apply('ws2', skills).map((s) => [s.id, s.enabled, s.manualOnly])).toEqual([
      ['deploy', true, false],
      ['docs', true, true],
    ]);
    expect(projectPrefs.apply('', skills)).toBe(skills);
  });

  it('drops invocation values other than auto and manual when read', async () => {
    prefs.values = { disabled: ['w:a', 7], invocation: { 'w:a': 'sometimes', 'w:b': 'manual' } };
    await projectPrefs.load();
    const out = projectPrefs.apply('w', [skill('a', true), skill('b')]);
    expect(out.map((s) => [s.enabled, s.manualOnly])).toEqual([
      [false, true],
      [true, true],
    ]);
  });

  it('merges with installed skills winning on the same id', () => {
    const local = { ...skill('deploy'), origin: 'import' as const };
    expect(mergeProjectSkills([local], [skill('deploy'), skill('lint')]).map((s) => [s.id, s.origin])).toEqual([
      ['deploy', 'import'],
      ['lint', 'project'],
    ]);
  });
});

describe('skills of a turn', () => {
  let installed: SkillsStore;
  let services: { installed: SkillsStore; projectPrefs: ProjectSkillPrefs };
  beforeEach(() => {
    installed = new SkillsStore({
      prefs: {
        read: async () => ({ disabled: ['deploy'] }),
        write: async () => undefined,
      },
    });
    services = { installed, projectPrefs };
    shell.on('skills_ensure_root', () => '/home/u/.quorvik/skills');
    shell.on('skills_list_ids', () => ['deploy', 'review']);
    shell.on('skills_list_references', () => []);
    shell.on('skills_read_file', (a) => (a.filename === 'SKILL.md' ? manual(String(a.skillId)) : null));
    workspaceDisk(shell, {
      '/repo/.claude/skills/deploy/SKILL.md': manual('deploy'),
      '/repo/.claude/skills/review/SKILL.md': manual('review'),
      '/repo/.claude/skills/py-style/SKILL.md': manual('py-style', 'paths: ["**/*.py"]\n'),
    });
  });

  it('lets a project skill through where the local one of that id is off, and hides it where the local one is on', async () => {
    const skills = await loadSkillsForTurn(services, workspace('w', '/repo'));
    const byId = new Map(skills.map((s) => [s.id, s]));
    expect(byId.get('deploy')!.manualPath).toBe('/repo/.claude/skills/deploy/SKILL.md');
    expect(byId.get('review')!.manualPath).toBe('/home/u/.quorvik/skills/review/SKILL.md');
    expect(skills.filter((s) => s.id === 'review')).toHaveLength(1);
  });

  it.each([
    [['src/tool.py'], true],
    [['README.md'], false],
    [[], false],
  ])('offers a path-bound project skill for the @ files %j: %s', async (attachedFiles, listed) => {
    const skills = selectPromptSkills(await loadSkillsForTurn(services, workspace('w', '/repo')), { attachedFiles });
    const section = skillsSection(skills);
    expect(section.includes('**py-style**')).toBe(listed);
    expect(section).toContain('- **review**: review from repo — /home/u/.quorvik/skills/review/SKILL.md');
  });

  it('leaves out a project skill switched off for the workspace', async () => {
    await projectPrefs.setEnabled('w', 'deploy', false);
    const ids = (await loadSkillsForTurn(services, workspace('w', '/repo'))).map((s) => s.id);
    expect(ids).not.toContain('deploy');
    expect(ids).toContain('review');
  });

  it('offers a preset every installed skill, switched off or not, then the project skills no installed one shadows', async () => {
    const ids = await selectableSkillIds(services, workspace('w', '/repo'));
    expect(ids).toEqual(expect.arrayContaining(['deploy', 'review', 'py-style']));
    expect(ids.filter((id) => id === 'deploy')).toHaveLength(1);
    const withoutWorkspace = await selectableSkillIds(services, null);
    expect(withoutWorkspace).toEqual(expect.arrayContaining(['deploy', 'review']));
    expect(withoutWorkspace).not.toContain('py-style');
  });

  it("gives the inspection the workspace's project skills with its switches, and counts the installed ones that are on", async () => {
    workspaceDisk(shell, {
      '/repo/.claude/skills/deploy/SKILL.md': manual('deploy'),
      '/repo/.cursor/skills/deploy/SKILL.md': manual('deploy'),
      '/repo/.claude/skills/bad/SKILL.md': '# no front matter',
    });
    await projectPrefs.setEnabled('w', 'deploy', false);
    const reading = await inspectProjectSkills(projectPrefs, [{ path: '/repo' }], 'w');
    expect(reading.project).toEqual([{ id: 'deploy', name: 'deploy', root: '/repo', enabled: false }]);
    expect(reading.shadowed).toEqual([{ id: 'deploy', root: '/repo', shadowedBy: '/repo/.claude/skills/deploy' }]);
    expect(reading.errors.map((e) => e.path)).toEqual(['.claude/skills/bad/SKILL.md']);
    expect((await inspectProjectSkills(projectPrefs, [{ path: '/repo' }], 'other')).project[0]!.enabled).toBe(true);
    // "deploy" is switched off among the installed ones; the bundled manuals count as installed.
    const enabled = await installedSkillsEnabled(installed);
    shell.on('skills_list_ids', () => ['deploy', 'review', 'notes']);
    expect(await installedSkillsEnabled(installed)).toBe(enabled + 1);
  });
});

describe("the screens' project skills", () => {
  const link: RemoteLink = {
    ready: () => true,
    wait: async () => undefined,
    supports: () => true,
    pushBudget: () => ({ rate: 0, burst: 0, maxFrameBytes: 1_048_576 }),
  };

  it('are scanned on the active computer: here, then on the controlled one and not here', async () => {
    workspaceDisk(shell, { '/repo/.quorvik/skills/here-only/SKILL.md': manual('here-only') });
    const desk = remoteComputer({ id: 'desk', name: 'Desk' }, link, {
      native: workspaceDiskNative({ '/repo/.claude/skills/desk-only/SKILL.md': manual('desk-only') }),
    });
    const computer = activeComputerSwitch();
    const scans = new ProjectSkillScans(projectPrefs, bridgeOf(computer));
    const ids = async () => (await scans.load(['/repo'], 'w')).skills.map((skill) => skill.id);
    expect(await ids()).toEqual(['here-only']);
    const askedHere = shell.callsOf('workspace_list_dir').length;
    computer.use(desk);
    scans.forget(['/repo'], 'w');
    expect(await ids()).toEqual(['desk-only']);
    // The controlled computer's scan asked nothing of this one.
    expect(shell.callsOf('workspace_list_dir')).toHaveLength(askedHere);
  });
});
