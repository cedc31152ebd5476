/**
 * The agents document: the user's own agent presets, their changes to the built-in agents and which
 * agent each conversation is bound to. Pure edit operations here; `AgentsDocumentStore` keeps the
 * cached copy and its backend.
 */
import { t } from '../../core/i18n/i18n';
import {
  BUILTIN_AGENTS,
  findBuiltinAgent,
  isDefaultAgentId,
  type AgentDefinition,
  type SkillsSelection,
} from '../../core/settings/builtinAgents';
import type { ModelStrategy } from '../../core/settings/modelStrategy';

export const NAME_LIMIT = 20;
export const DESCRIPTION_LIMIT = 60;

/** The fields of a built-in agent that the user may change. */
export const OVERRIDABLE_FIELDS = [
  'name',
  'description',
  'icon',
  'color',
  'systemPrompt',
  'modelStrategy',
  'skills',
  'tools',
  'hooks',
  'params',
] as const;
export type OverridableField = (typeof OVERRIDABLE_FIELDS)[number];

export type AgentPatch = Partial<Pick<AgentDefinition, OverridableField>>;
export type BuiltinOverride = AgentPatch & { updatedAt: number };

export interface AgentsDoc {
  schemaVersion: 1;
  agents: AgentDefinition[];
  sessionBindings: Record<string, string>;
  builtinOverrides: Record<string, BuiltinOverride>;
}

export interface NewAgentInput {
  name?: string;
  description?: string;
  icon?: string;
  color?: string;
  systemPrompt?: string;
  model?: string;
  skills?: unknown;
  tools?: 'all' | 'none';
  hooks?: boolean;
  params?: Record<string, unknown>;
  forkedFrom?: string;
}

export function emptyAgentsDoc(): AgentsDoc {
  return { schemaVersion: 1, agents: [], sessionBindings: {}, builtinOverrides: {} };
}

const ID_CHARS = 'abcdefghijklmnopqrstuvwxyz0123456789';

export function newAgentId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => ID_CHARS[b % ID_CHARS.length]).join('');
}

const strings = (value: unknown): string[] =>
  Array.isArray(value) ? [...new Set(value.filter((v): v is string => typeof v === 'string' && v !== ''))] : [];

/** Anything but an explicit partial selection carries every skill. */
export function normalizeSkills(value: unknown): SkillsSelection {
  if (!value || typeof value !== 'object') return { all: true };
  const record = value as Record<string, unknown>;
  if (record.all !== false) return { all: true };
  return { all: false, tools: strings(record.tools), skills: strings(record.skills) };
}

const cut = (text: string, limit: number) => Array.from(text).slice(0, limit).join('');
const limitName = (name: unknown) => cut(typeof name === 'string' ? name : '', NAME_LIMIT).trim();
const limitDescription = (text: unknown) => cut(typeof text === 'string' ? text : '', DESCRIPTION_LIMIT);

/** Deep equality that treats absent and undefined members alike. */
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) {
    if (!sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
  }
  return true;
}

const builtinValue = (agent: AgentDefinition, field: OverridableField): unknown =>
  field === 'tools' ? (agent.tools ?? 'all') : field === 'hooks' ? (agent.hooks ?? true) : agent[field];

const paramsPresent = (params: unknown) =>
  !!params && typeof params === 'object' && Object.values(params).some((v) => v !== undefined);

function normalizeAgent(raw: unknown): AgentDefinition | null {
  if (!raw || typeof raw !== 'object') return null;
  const a = raw as Record<string, unknown>;
  if (typeof a.id !== 'string' || !a.id) return null;
  const agent: AgentDefinition = {
    id: a.id,
    builtin: false,
    name: typeof a.name === 'string' ? a.name : '',
    description: typeof a.description === 'string' ? a.description : '',
    icon: typeof a.icon === 'string' && a.icon ? a.icon : 'Bot',
    color: a.color === 'gold' ? 'brand' : typeof a.color === 'string' && a.color ? a.color : 'neutral',
    systemPrompt: typeof a.systemPrompt === 'string' ? a.systemPrompt : '',
    modelStrategy: (a.modelStrategy && typeof a.modelStrategy === 'object'
      ? a.modelStrategy
      : { kind: 'current' }) as ModelStrategy,
    skills: normalizeSkills(a.skills),
    createdAt: typeof a.createdAt === 'number' ? a.createdAt : 0,
    updatedAt: typeof a.updatedAt === 'number' ? a.updatedAt : 0,
  };
  if (a.tools === 'none') agent.tools = 'none';
  if (a.hooks === false) agent.hooks = false;
  if (paramsPresent(a.params)) agent.params = a.params as Record<string, unknown>;
  if (typeof a.forkedFrom === 'string' && a.forkedFrom) agent.forkedFrom = a.forkedFrom;
  return agent;
}

function normalizeOverride(id: string, raw: unknown): BuiltinOverride | null {
  const builtin = findBuiltinAgent(id);
  if (!builtin || isDefaultAgentId(id) || !raw || typeof raw !== 'object') return null;
  const record = raw as Record<string, unknown>;
  const override: BuiltinOverride = { updatedAt: typeof record.updatedAt === 'number' ? record.updatedAt : 0 };
  for (const field of OVERRIDABLE_FIELDS) {
    if (record[field] === undefined) continue;
    if (field === 'skills') {
      const skills = normalizeSkills(record.skills);
      if (!sameValue(skills, builtin.skills)) override.skills = skills;
    } else if (field === 'color' && record.color === 'gold') override.color = 'brand';
    else (override as Record<string, unknown>)[field] = record[field];
  }
  return Object.keys(override).length > 1 ? override : null;
}

/** A stored value as a well-formed document; anything unreadable gives the empty one. */
export function normalizeAgentsDoc(value: unknown): AgentsDoc {
  const doc = emptyAgentsDoc();
  if (!value || typeof value !== 'object') return doc;
  const record = value as Record<string, unknown>;
  if (record.schemaVersion !== 1) return doc;
  if (Array.isArray(record.agents)) {
    const seen = new Set<string>();
    for (const raw of record.agents) {
      const agent = normalizeAgent(raw);
      if (!agent || seen.has(agent.id) || findBuiltinAgent(agent.id)) continue;
      seen.add(agent.id);
      doc.agents.push(agent);
    }
  }
  if (record.sessionBindings && typeof record.sessionBindings === 'object') {
    for (const [session, agent] of Object.entries(record.sessionBindings as Record<string, unknown>)) {
      if (typeof agent === 'string' && agent) doc.sessionBindings[session] = agent;
    }
  }
  if (record.builtinOverrides && typeof record.builtinOverrides === 'object') {
    for (const [id, raw] of Object.entries(record.builtinOverrides as Record<string, unknown>)) {
      const override = normalizeOverride(id, raw);
      if (override) doc.builtinOverrides[id] = override;
    }
  }
  return doc;
}

const mergedCache = new WeakMap<BuiltinOverride, AgentDefinition>();

function withOverride(builtin: AgentDefinition, override: BuiltinOverride | undefined): AgentDefinition {
  if (!override) return builtin;
  const cached = mergedCache.get(override);
  if (cached?.id === builtin.id) return cached;
  const merged: AgentDefinition = { ...builtin };
  for (const field of OVERRIDABLE_FIELDS) {
    if (override[field] !== undefined) (merged as unknown as Record<string, unknown>)[field] = override[field];
  }
  merged.updatedAt = override.updatedAt;
  mergedCache.set(override, merged);
  return merged;
}

/** The built-in agents in their order, each with the user's changes laid over it. */
export function builtinAgentsWithOverrides(doc: AgentsDoc): AgentDefinition[] {
  return BUILTIN_AGENTS.map((agent) => withOverride(agent, doc.builtinOverrides[agent.id]));
}

/** A built-in id gives the built-in with the user's changes; any other id an own agent. */
export function findAgent(doc: AgentsDoc, id: string | null | undefined): AgentDefinition | undefined {
  if (!id) return undefined;
  const builtin = findBuiltinAgent(id);
  if (builtin) return withOverride(builtin, doc.builtinOverrides[id]);
  return doc.agents.find((agent) => agent.id === id);
}

/** Every built-in agent (in order), then the own agents, newest change first. */
export function listAgents(doc: AgentsDoc): AgentDefinition[] {
  const own = [...doc.agents].sort((a, b) => b.updatedAt - a.updatedAt);
  return [...builtinAgentsWithOverrides(doc), ...own];
}

/** The agent a conversation is bound to; nothing when the binding names an agent that is gone. */
export function agentForSession(doc: AgentsDoc, sessionId: string | null | undefined): AgentDefinition | undefined {
  if (!sessionId) return undefined;
  return findAgent(doc, doc.sessionBindings[sessionId]);
}

export function createAgent(
  doc: AgentsDoc,
  input: NewAgentInput,
  now = Date.now(),
  id = newAgentId(),
): { doc: AgentsDoc; agent: AgentDefinition } {
  const agent: AgentDefinition = {
    id,
    builtin: false,
    name: limitName(input.name) || t('agents:label.untitled'),
    description: limitDescription(input.description),
    icon: input.icon || 'Bot',
    color: input.color === 'gold' ? 'brand' : input.color || 'neutral',
    systemPrompt: input.systemPrompt ?? '',
    modelStrategy: input.model ? { kind: 'fixed', model: input.model } : { kind: 'current' },
    skills: input.skills === undefined ? { all: true } : normalizeSkills(input.skills),
    createdAt: now,
    updatedAt: now,
  };
  if (input.tools === 'none') agent.tools = 'none';
  if (input.hooks === false) agent.hooks = false;
  if (paramsPresent(input.params)) agent.params = input.params;
  if (input.forkedFrom) agent.forkedFrom = input.forkedFrom;
  return { doc: { ...doc, agents: [...doc.agents, agent] }, agent };
}

export function forkAgent(
  doc: AgentsDoc,
  source: AgentDefinition,
  now = Date.now(),
  id = newAgentId(),
): { doc: AgentsDoc; agent: AgentDefinition } {
  const agent: AgentDefinition = {
    ...structuredClone(source),
    id,
    builtin: false,
    name: cut(t('agents:store.copyName', { name: source.name }), NAME_LIMIT),
    createdAt: now,
    updatedAt: now,
    forkedFrom: source.id,
  };
  return { doc: { ...doc, agents: [...doc.agents, agent] }, agent };
}

function updateBuiltin(doc: AgentsDoc, builtin: AgentDefinition, patch: AgentPatch, now: number): AgentsDoc {
  const previous = doc.builtinOverrides[builtin.id];
  const next: Record<string, unknown> = { ...(previous ?? {}) };
  delete next.updatedAt;
  for (const field of OVERRIDABLE_FIELDS) {
    if (!(field in patch)) continue;
    let value: unknown = patch[field];
    if (field === 'name') value = limitName(value) || previous?.name || builtin.name;
    else if (field === 'description') value = limitDescription(value);
    else if (field === 'params' && !paramsPresent(value)) value = undefined;
    else if (field === 'tools') value = value ?? 'all';
    else if (field === 'hooks') value = value ?? true;
    else if (field === 'skills') value = normalizeSkills(value);
    if (value === undefined || sameValue(value, builtinValue(builtin, field))) delete next[field];
    else next[field] = value;
  }
  const overrides = { ...doc.builtinOverrides };
  if (Object.keys(next).length === 0) delete overrides[builtin.id];
  else overrides[builtin.id] = { ...(next as AgentPatch), updatedAt: now };
  return { ...doc, builtinOverrides: overrides };
}

/** Built-in ids record an override (never for the default agent); own agents take the patch. */
export function updateAgent(doc: AgentsDoc, id: string, patch: AgentPatch, now = Date.now()): AgentsDoc {
  const builtin = findBuiltinAgent(id);
  if (builtin) return isDefaultAgentId(id) ? doc : updateBuiltin(doc, builtin, patch, now);
  const index = doc.agents.findIndex((agent) => agent.id === id);
  if (index < 0) return doc;
  const old = doc.agents[index]!;
  const merged: AgentDefinition = { ...old };
  for (const field of OVERRIDABLE_FIELDS) {
    if (!(field in patch)) continue;
    const value = patch[field];
    if (field === 'name') merged.name = limitName(value) || old.name;
    else if (field === 'description') merged.description = limitDescription(value);
    else if (field === 'skills') merged.skills = normalizeSkills(value);
    else if (value === undefined) delete (merged as unknown as Record<string, unknown>)[field];
    else (merged as unknown as Record<string, unknown>)[field] = value;
  }
  if (merged.tools === 'all') delete merged.tools;
  if (merged.hooks === true) delete merged.hooks;
  if (merged.params !== undefined && !paramsPresent(merged.params)) delete merged.params;
  merged.updatedAt = now;
  const agents = [...doc.agents];
  agents[index] = merged;
  return { ...doc, agents };
}

/** Built-in agents stay; an own agent goes with every conversation binding that names it. */
export function removeAgent(doc: AgentsDoc, id: string): AgentsDoc {
  if (findBuiltinAgent(id) || !doc.agents.some((agent) => agent.id === id)) return doc;
  const sessionBindings: Record<string, string> = {};
  for (const [session, agent] of Object.entries(doc.sessionBindings)) {
    if (agent !== id) sessionBindings[session] = agent;
  }
  return { ...doc, agents: doc.agents.filter((agent) => agent.id !== id), sessionBindings };
}

export function resetBuiltinAgent(doc: AgentsDoc, id: string): AgentsDoc {
  if (!(id in doc.builtinOverrides)) return doc;
  const overrides = { ...doc.builtinOverrides };
  delete overrides[id];
  return { ...doc, builtinOverrides: overrides };
}

export function bindSessionAgent(doc: AgentsDoc, sessionId: string, agentId?: string | null): AgentsDoc {
  const sessionBindings = { ...doc.sessionBindings };
  if (agentId) sessionBindings[sessionId] = agentId;
  else if (sessionId in sessionBindings) delete sessionBindings[sessionId];
  else return doc;
  return { ...doc, sessionBindings };
}
