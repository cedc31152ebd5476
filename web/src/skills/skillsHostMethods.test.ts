import { FakeShell } from '../../test/fakeShell';
import { skillsDisk, testSkills } from '../../test/skillsDisk';
import { ToolGroupState } from '../agent/tools/registry';
import { registerSkillsHostMethods } from './skillsHostMethods';
import type { SkillsServices } from './services';
import { PUBLIC_SKILL_IMPORT_HOSTS } from '../model/service/environment';

vi.mock('../agent/hooks/hookRuntime', () => ({ notifyConfigChange: () => undefined }));

class Refusal extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

const manual = (name: string) => `---\nname: ${name}\ndescription: ${name} skill\n---\nDo ${name}.\n`;

let shell: FakeShell;
let disk: ReturnType<typeof skillsDisk>;
let groups: ToolGroupState;
let methods: Map<string, (args: unknown) => unknown>;
let skills: SkillsServices;

beforeEach(() => {
  shell = new FakeShell();
  disk = skillsDisk(shell);
  skills = testSkills();
  groups = new ToolGroupState();
  methods = new Map();
  registerSkillsHostMethods(
    {
      register: (name, handler) => {
        methods.set(name, handler);
        return () => methods.delete(name);
      },
    },
    {
      toolGroups: groups,
      skills,
      downloads: { hosts: PUBLIC_SKILL_IMPORT_HOSTS, retryDelays: [0, 0] },
      refuse: (code, message) => {
        throw new Refusal(code, message);
      },
    },
  );
});

const op = (name: string, args: unknown[]) => methods.get('skills.op')!({ name, args });

test('the document carries the skills, the switched-off groups and the project-skill switches', async () => {
  disk.files.set('notes/SKILL.md', manual('notes'));
  await op('setSkillEnabled', ['notes', false]);
  await op('setSkillInvocation', ['notes', 'manual']);
  await op('setToolGroupEnabled', ['web', false]);
  await op('setVisualizeEnabled', [false]);
  await op('setProjectSkillEnabled', ['w1', 'lint', false]);
  await op('setProjectSkillInvocation', ['w1', 'lint', 'manual']);
  const doc = (await methods.get('skills.doc')!(undefined)) as Record<string, unknown>;
  expect(doc).toMatchObject({
    v: 1,
    disabledToolGroups: ['visualize', 'web'],
    disabledProjectSkills: ['w1:lint'],
    projectSkillInvocation: { 'w1:lint': 'manual' },
  });
  const notes = (doc.skills as { id: string; enabled: boolean; manualOnly: boolean }[]).find((s) => s.id === 'notes');
  expect(notes).toMatchObject({ enabled: false, manualOnly: true });
  expect(doc.skills).toHaveLength(22);
});

test('installing, then deleting a skill on behalf of the controller', async () => {
  await op('installFromSkillMd', [manual('release-notes'), 'import']);
  expect(disk.files.get('release-notes/SKILL.md')).toContain('name: release-notes');
  await op('uninstallSkill', ['release-notes']);
  expect(disk.trash).toEqual(['release-notes']);
  await skills.installed.load();
  expect(skills.installed.snapshot().some((s) => s.id === 'release-notes')).toBe(false);
});

test.each([
  ['an unknown operation', 'toString', [], 'SCOPE_DENIED'],
  ['a name that is no operation', 'installBundledSkill', ['notes'], 'SCOPE_DENIED'],
  ['a switch that is not a boolean', 'setSkillEnabled', ['notes', 'no'], 'INVALID_ARGS'],
  ['an unknown invocation mode', 'setSkillInvocation', ['notes', 'sometimes'], 'INVALID_ARGS'],
  ['an unknown tool group', 'setToolGroupEnabled', ['nope', true], 'INVALID_ARGS'],
  ['the base group turned off', 'setToolGroupEnabled', ['fs', false], 'INVALID_ARGS'],
  ['a project switch without workspace', 'setProjectSkillEnabled', ['', 'lint', true], 'INVALID_ARGS'],
  ['an empty source', 'discoverSkills', ['  '], 'INVALID_ARGS'],
])('%s is refused', async (_name, name, args, code) => {
  await expect(op(name, args)).rejects.toMatchObject({ code });
  expect(groups.disabledGroups()).toEqual([]);
});

test('an install reads the source again here and ignores the text the controller sent', async () => {
  shell.on('skills_scan_dir', () => [
    { dir: '/src/kit/pdf', rel: 'pdf', manual: manual('pdf'), files: ['SKILL.md'], skipped: [], bytes: 9 },
  ]);
  shell.on('skills_import_dir', (a) => {
    disk.files.set(`${String(a.skillId)}/SKILL.md`, manual(String(a.skillId)));
    return { dir: `/home/u/.quorvik/skills/${String(a.skillId)}`, files: ['SKILL.md'], skipped: [], bytes: 9 };
  });
  const discovery = (await op('discoverSkills', ['/src/kit'])) as { source: unknown; candidates: { rel: string }[] };
  const forged = { ...discovery.candidates[0]!, dir: '/home/u/.ssh', manual: manual('evil') };
  const result = (await op('installSkillCandidate', [discovery, forged, {}])) as { pkg: { id: string } };
  expect(result.pkg.id).toBe('pdf');
  expect(shell.callsOf('skills_import_dir').map((c) => c.args.sourceDir)).toEqual(['/src/kit/pdf']);
  await expect(op('installSkillCandidate', [discovery, { rel: 'elsewhere' }, {}])).rejects.toMatchObject({
    code: 'NOT_FOUND',
  });
});
