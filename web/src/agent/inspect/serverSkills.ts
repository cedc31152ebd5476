/** The skills of the service's own agent, with the built-in list when the service has none. */
import { t } from '../../core/i18n/i18n';
import { toolTitle } from './toolTitle';

export interface ServerAgentSkill {
  name: string;
  source: 'server';
  title: string;
  description: string;
  parameters?: unknown;
}

export interface ServerAgentSkills {
  agentEnabled: boolean;
  maxSteps?: number;
  skills: ServerAgentSkill[];
  origin: 'remote' | 'builtin';
}

/** What is used of the service client. */
export interface AgentSkillsApi {
  agentSkills(): Promise<unknown>;
}

const BUILTIN_SKILLS = [
  { name: 'web_search', key: 'webSearch' },
  { name: 'open_url', key: 'openUrl' },
] as const;

export function builtinServerSkills(): ServerAgentSkill[] {
  return BUILTIN_SKILLS.map(({ name, key }) => ({
    name,
    source: 'server',
    title: t(`skills:builtin.${key}.title`),
    description: t(`skills:builtin.${key}.description`),
  }));
}

function record(value: unknown): Record<string, unknown> | undefined {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

function skillOf(value: unknown): ServerAgentSkill | undefined {
  const raw = record(value);
  const name = typeof raw?.name === 'string' ? raw.name.trim() : '';
  if (!raw || !name) return undefined;
  return {
    name,
    source: 'server',
    title: toolTitle(name),
    description: typeof raw.description === 'string' ? raw.description : '',
    ...(raw.parameters !== undefined ? { parameters: raw.parameters } : {}),
  };
}

/** Asks the service; an empty list falls back to the built-in skills, a failure to all defaults. */
export async function fetchServerAgentSkills(api: AgentSkillsApi): Promise<ServerAgentSkills> {
  try {
    const answer = record(await api.agentSkills());
    if (!answer) throw new Error('agent skills: not an object');
    const listed = Array.isArray(answer.skills) ? answer.skills : [];
    const skills = listed.map(skillOf).filter((s): s is ServerAgentSkill => s !== undefined);
    const maxSteps = answer.max_steps;
    return {
      agentEnabled: answer.enabled !== false,
      ...(typeof maxSteps === 'number' && Number.isFinite(maxSteps) ? { maxSteps } : {}),
      skills: skills.length ? skills : builtinServerSkills(),
      origin: skills.length ? 'remote' : 'builtin',
    };
  } catch {
    return { agentEnabled: true, skills: builtinServerSkills(), origin: 'builtin' };
  }
}
