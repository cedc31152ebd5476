/**
 * The skills of this computer for a controlling device: "skills.doc" answers the installed skills,
 * the switched-off tool groups and the project-skill switches; "skills.op" runs one change.
 */
import { groupById, TOOL_GROUPS, type ToolGroupId, type ToolGroupState } from '../agent/tools/registry';
import type { SkillsServices } from './services';
import type { InstalledSkill, SkillInvocation } from './store';
import { discoverSkills, installSkillCandidate, type SkillDiscovery, type SkillDownloads } from './webImport';

/** The executor's procedure registry, as far as this module uses it. */
interface Registry {
  register(name: string, handler: (args: unknown) => unknown): () => void;
}

/** The document a controller reads; it reuses one answer for a second. */
export interface SkillsDocument {
  v: 1;
  skills: InstalledSkill[];
  disabledToolGroups: string[];
  disabledProjectSkills: string[];
  projectSkillInvocation: Record<string, SkillInvocation>;
}

export const SKILLS_OPS = [
  'setSkillEnabled',
  'setSkillInvocation',
  'uninstallSkill',
  'installFromSkillMd',
  'setToolGroupEnabled',
  'setProjectSkillEnabled',
  'setProjectSkillInvocation',
  'setVisualizeEnabled',
  'discoverSkills',
  'installSkillCandidate',
] as const;

export type SkillsOp = (typeof SKILLS_OPS)[number];

export interface SkillsHostDeps {
  toolGroups: ToolGroupState;
  /** This computer's skills and project-skill switches. */
  skills: Pick<SkillsServices, 'installed' | 'projectPrefs'>;
  /** How the imports' downloads are tried again. */
  downloads: SkillDownloads;
  /** Throws the executor's refusal with its code. */
  refuse(code: string, message: string): never;
}

const record = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/** The argument checks of the operations, refusing with the executor's `refuse`. */
function checksWith(refuse: SkillsHostDeps['refuse'], downloads: SkillDownloads, skills: SkillsHostDeps['skills']) {
  const bad = (op: string, what: string): never => refuse('INVALID_ARGS', `${op} requires ${what}`);

  function text(op: string, value: unknown, what: string): string {
    if (typeof value !== 'string' || !value.trim()) bad(op, what);
    return value as string;
  }

  function flag(op: string, value: unknown): boolean {
    if (typeof value !== 'boolean') bad(op, 'a boolean');
    return value as boolean;
  }

  function mode(op: string, value: unknown): SkillInvocation {
    if (value !== 'auto' && value !== 'manual') bad(op, 'the mode "auto" or "manual"');
    return value as SkillInvocation;
  }

  function groupId(op: string, value: unknown): ToolGroupId {
    if (typeof value !== 'string' || !TOOL_GROUPS.some((group) => group.id === value)) bad(op, 'a known tool group');
    return value as ToolGroupId;
  }

  function setGroup(state: ToolGroupState, id: ToolGroupId, on: boolean): null {
    if (groupById(id).category === 'base' && !on) refuse('INVALID_ARGS', 'The base tool group cannot be turned off');
    state.setGroupEnabled(id, on);
    return null;
  }

  /**
   * Installs what the controller picked from a discovery, found again here: the skill's text and
   * files come from this computer's own reading of the source, never from the controller's copy.
   */
  async function installPicked(discovery: unknown, candidate: unknown, options: unknown) {
    const raw = record(record(discovery).source).raw;
    const rel = record(candidate).rel;
    if (typeof raw !== 'string' || !raw.trim() || typeof rel !== 'string') {
      bad('installSkillCandidate', 'a discovery source and a candidate');
    }
    const found: SkillDiscovery = await discoverSkills(skills.installed, raw as string, downloads);
    const match = found.candidates.find((c) => c.rel === rel);
    if (!match) refuse('NOT_FOUND', `No skill at "${String(rel)}" in ${found.source.label}`);
    const { id, replace } = record(options);
    return installSkillCandidate(skills.installed, found, match!, {
      ...downloads,
      ...(typeof id === 'string' && id.trim() ? { id } : {}),
      // The controlling person confirmed replacing an installed skill.
      ...(replace === true ? { replace: true } : {}),
    });
  }

  return { text, flag, mode, groupId, setGroup, installPicked };
}

export async function skillsDocument(
  toolGroups: ToolGroupState,
  { installed, projectPrefs }: SkillsHostDeps['skills'],
): Promise<SkillsDocument> {
  const [{ skills }] = await Promise.all([installed.load(), projectPrefs.load()]);
  return {
    v: 1,
    skills,
    disabledToolGroups: toolGroups.disabledGroups(),
    disabledProjectSkills: projectPrefs.disabled(),
    projectSkillInvocation: projectPrefs.invocation(),
  };
}

export function registerSkillsHostMethods(registry: Registry, deps: SkillsHostDeps): () => void {
  const refuse: SkillsHostDeps['refuse'] = deps.refuse;
  const { text, flag, mode, groupId, setGroup, installPicked } = checksWith(refuse, deps.downloads, deps.skills);
  const groups = deps.toolGroups;
  const { installed, projectPrefs } = deps.skills;
  const list = (args: unknown): unknown[] => (Array.isArray(args) ? args : []);
  const ops: Record<SkillsOp, (args: unknown) => unknown> = {
    setSkillEnabled: (a) => {
      const [id, on] = list(a);
      return installed.setEnabled(text('setSkillEnabled', id, 'a skill id'), flag('setSkillEnabled', on));
    },
    setSkillInvocation: (a) => {
      const [id, value] = list(a);
      return installed.setInvocation(text('setSkillInvocation', id, 'a skill id'), mode('setSkillInvocation', value));
    },
    uninstallSkill: (a) => installed.uninstall(text('uninstallSkill', list(a)[0], 'a skill id')),
    installFromSkillMd: (a) => {
      const [md, , fallback] = list(a);
      return installed.installFromSkillMd(
        text('installFromSkillMd', md, 'the SKILL.md text'),
        'import',
        typeof fallback === 'string' && fallback.trim() ? fallback : undefined,
      );
    },
    setToolGroupEnabled: (a) => {
      const [id, on] = list(a);
      return setGroup(groups, groupId('setToolGroupEnabled', id), flag('setToolGroupEnabled', on));
    },
    setVisualizeEnabled: (a) => setGroup(groups, 'visualize', flag('setVisualizeEnabled', list(a)[0])),
    setProjectSkillEnabled: (a) => {
      const [key, id, on] = list(a);
      return projectPrefs.setEnabled(
        text('setProjectSkillEnabled', key, 'a workspace id'),
        text('setProjectSkillEnabled', id, 'a skill id'),
        flag('setProjectSkillEnabled', on),
      );
    },
    setProjectSkillInvocation: (a) => {
      const [key, id, value] = list(a);
      return projectPrefs.setInvocation(
        text('setProjectSkillInvocation', key, 'a workspace id'),
        text('setProjectSkillInvocation', id, 'a skill id'),
        mode('setProjectSkillInvocation', value),
      );
    },
    discoverSkills: (a) => discoverSkills(installed, text('discoverSkills', list(a)[0], 'a source'), deps.downloads),
    installSkillCandidate: (a) => {
      const [discovery, candidate, options] = list(a);
      return installPicked(discovery, candidate, options);
    },
  };
  // Only the names above are operations: "toString" and other inherited keys are not.
  const table = new Map<string, (args: unknown) => unknown>(Object.entries(ops));
  const offs = [
    registry.register('skills.doc', () => skillsDocument(groups, deps.skills)),
    registry.register('skills.op', async (args) => {
      const a = record(args);
      const op = typeof a.name === 'string' ? table.get(a.name) : undefined;
      if (!op) refuse('SCOPE_DENIED', `skills op not exposed: ${String(a.name)}`);
      return (await op(a.args)) ?? null;
    }),
  ];
  return () => {
    for (const off of offs) off();
  };
}
