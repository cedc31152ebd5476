import { i18n } from '../../core/i18n/i18n';
import type { AgentDefinition } from '../../core/settings/builtinAgents';
import { resolveAgentModel, type CatalogRules, type ModelCatalogEntry } from '../../core/settings/modelStrategy';
import { resolveTaskModel, TASK_MODEL_IDS, type TaskModels } from '../../core/settings/taskModels';
import type { ModelCapability } from '../capability';
import { capabilityCache } from './caches';
import { defaultEffort, supportsTools } from './capabilities';
import { isGatewayGroup } from './gatewayIds';
import { findGroup, groupModelCatalog, imageModelsOfGroup, videoModelsOfGroup } from './groupCatalog';
import { DEFAULT_IMAGE_MODEL, DEFAULT_VIDEO_MODEL } from './media';
import { modelKind } from './modelKind';
import type { AccountSettings, ModelGroup, ModelParams, ModelRow, UserRecord } from './types';

/** This catalog's model kinds and tool support, for the settings' model strategies. */
const catalogRules: CatalogRules = {
  isChatModel: (entry) => modelKind({ model: entry.model, func: entry.func }) === 'chat',
  supportsToolCalls: (cap) => supportsTools(cap as ModelCapability | undefined),
};

export interface RunParams {
  system_prompt?: string;
  temperature?: number;
  reasoning?: { effort: string };
}

export interface TaskModelBinding {
  model: string;
  groupCode: string;
  cap?: ModelCapability;
  func?: unknown;
  params: RunParams;
}

export interface MediaOption {
  model: string;
  groupCode?: string;
  credits?: number;
}

export interface MediaBinding {
  model: string;
  groupCode?: string;
  credits?: number;
  options: MediaOption[];
}

/** The model binding of a send (the fields this module owns). */
export interface SendContext {
  model: string;
  groupCode: string;
  cap?: ModelCapability;
  modelFunc?: unknown;
  params: RunParams;
  effortSetting?: string;
  searchOn: boolean;
  agentSkills?: { tools: string[]; skills: string[] };
  webEnabled: boolean;
  toolsOff?: true;
  hooksOff?: true;
  localRuntime?: unknown;
  agentSnapshot?: AgentDefinition;
  taskModels?: Record<string, TaskModelBinding>;
  imageModel?: MediaBinding;
  videoModel?: MediaBinding;
  [key: string]: unknown;
}

export interface ModelBinding {
  model: string;
  groupCode: string;
  effort?: string;
}

/** Capability and function labels of a gateway model (the gateway store's); nothing when unknown. */
export type GatewayModelLookup = (
  groupCode: string,
  model: string,
) => { cap?: ModelCapability; func?: unknown } | undefined;

/** Where the binding finds the account, its groups and the gateways' capabilities (the catalog's). */
export interface BindingSource {
  currentUser(): UserRecord | undefined;
  groups(): ModelGroup[];
  gatewayModel: GatewayModelLookup;
  /** The task-model override rules in force. */
  taskModelOverrides(): TaskModels | undefined;
}

/** Per-model parameters with the account-wide fallbacks. */
export function modelParamsOf(settings: AccountSettings | undefined, model: string): Required<ModelParams> {
  const own = settings?.modelParams?.[model] ?? {};
  return {
    reasoningEffort: own.reasoningEffort ?? settings?.reasoningEffort ?? '',
    requestFormat: own.requestFormat ?? settings?.requestFormat ?? 'auto',
  };
}

/** A settings.modelParams with the patch applied; empty values removed, empty entries dropped. */
export function patchModelParams(
  settings: AccountSettings | undefined,
  model: string,
  patch: Partial<Record<keyof ModelParams, string | null | undefined>>,
): Record<string, ModelParams> {
  const all = { ...(settings?.modelParams ?? {}) };
  const entry: Record<string, string | undefined> = { ...(all[model] ?? {}), ...patch } as Record<
    string,
    string | undefined
  >;
  for (const [k, v] of Object.entries(entry)) if (v === undefined || v === null || v === '') delete entry[k];
  if (Object.keys(entry).length === 0) delete all[model];
  else all[model] = entry as ModelParams;
  return all;
}

function uiLanguageName(): string {
  return (i18n.language ?? '').startsWith('zh') ? 'Simplified Chinese' : 'English';
}

export function buildRunParams(
  user: UserRecord | undefined,
  agent: AgentDefinition | undefined,
  model: string,
  cap: ModelCapability | undefined,
  effortSetting?: string,
): RunParams {
  const params: RunParams = {};
  const prompt = (agent?.systemPrompt ?? '').trim().split('{{uiLanguage}}').join(uiLanguageName());
  if (prompt) params.system_prompt = prompt;
  const temperature = agent?.params?.temperature;
  if (typeof temperature === 'number' && cap?.temperature !== -1) params.temperature = temperature;
  const effort = defaultEffort(effortSetting || modelParamsOf(user?.settings, model).reasoningEffort || undefined, cap);
  if (effort) params.reasoning = { effort };
  return params;
}

/** Capability and function labels of a model in a group: cached capabilities win over the row's. */
export function lookupModelCapability(
  source: Pick<BindingSource, 'currentUser' | 'groups' | 'gatewayModel'>,
  model: string,
  groupCode: string,
  fallback?: { cap?: ModelCapability; modelFunc?: unknown },
): { cap?: ModelCapability; modelFunc?: unknown } {
  const user = source.currentUser();
  if (!user) return { cap: fallback?.cap, modelFunc: fallback?.modelFunc };
  if (isGatewayGroup(groupCode)) {
    const hit = source.gatewayModel(groupCode, model);
    return { cap: hit?.cap ?? fallback?.cap, modelFunc: hit?.func ?? fallback?.modelFunc };
  }
  let row: ModelRow | undefined;
  if (groupCode === (user.settings?.groupCode ?? user.group)) row = user.models?.find((r) => r.model === model);
  if (!row) {
    const group = findGroup(source.groups(), groupCode);
    if (group) row = groupModelCatalog({ user, group, includeHidden: true }).find((r) => r.model === model);
  }
  const cached = user.uid ? capabilityCache.get(user.uid, groupCode)?.caps[model] : undefined;
  return { cap: cached ?? row?.cap ?? fallback?.cap, modelFunc: row?.func ?? fallback?.modelFunc };
}

/** The model an agent preset runs on: its model strategy applied to the picked model. */
export function agentModelChoice(input: {
  user: UserRecord | undefined;
  agent: AgentDefinition | undefined;
  groups: ModelGroup[];
  model: string;
  groupCode: string;
}): { model: string; groupCode: string } {
  const { user, groups, model, groupCode } = input;
  const strategy = input.agent?.modelStrategy;
  if (!strategy || strategy.kind === 'current') return { model, groupCode };
  const rows = (code: string) => {
    const group = findGroup(groups, code);
    return group
      ? (groupModelCatalog({ user, group, isCurrent: code === groupCode }) as ModelCatalogEntry[])
      : undefined;
  };
  const picked = resolveAgentModel(strategy, { model, groupCode }, rows, catalogRules);
  return { model: picked.model ?? model, groupCode: picked.groupCode };
}

export interface TaskModelInput {
  user: UserRecord | undefined;
  agent?: AgentDefinition;
  groups: ModelGroup[];
  model: string;
  groupCode: string;
  overrides?: TaskModels;
  gatewayModel: GatewayModelLookup;
}

/** Each background task's model under the override rules; nothing when every task follows the main model. */
export function resolveTaskModels({
  user,
  agent,
  groups,
  model,
  groupCode,
  overrides,
  gatewayModel,
}: TaskModelInput): Record<string, TaskModelBinding> | undefined {
  const rows = (code: string) => {
    const group = findGroup(groups, code);
    return group ? groupModelCatalog({ user, group, isCurrent: code === groupCode }) : undefined;
  };
  const out: Record<string, TaskModelBinding> = {};
  for (const task of TASK_MODEL_IDS) {
    const resolved = resolveTaskModel(
      task,
      overrides,
      { model, groupCode },
      (code) => rows(code) as ModelCatalogEntry[] | undefined,
      catalogRules,
    );
    if (!resolved) continue;
    const code = resolved.groupCode ?? groupCode;
    const row = rows(code)?.find((r) => r.model === resolved.model);
    // A gateway group's capabilities live in the gateway store, never in the service's cache.
    const cap = isGatewayGroup(code)
      ? lookupModelCapability({ currentUser: () => user, groups: () => groups, gatewayModel }, resolved.model, code, {
          cap: row?.cap,
        }).cap
      : ((user?.uid ? capabilityCache.get(user.uid, code)?.caps[resolved.model] : undefined) ?? row?.cap);
    out[task] = {
      model: resolved.model,
      groupCode: code,
      cap,
      func: row?.func,
      params: buildRunParams(user, agent, resolved.model, cap),
    };
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

function mediaBinding(
  kind: 'image' | 'video',
  user: UserRecord | undefined,
  groups: ModelGroup[],
  chosen: string | undefined,
  chosenGroup: string | undefined,
): MediaBinding {
  const list = kind === 'image' ? imageModelsOfGroup : videoModelsOfGroup;
  const perCall = (row: ModelRow) => row.input_price ?? row.price;
  const options = new Map<string, MediaOption>();
  const add = (code: string, isDefault: boolean) => {
    const group = findGroup(groups, code);
    if (!group) return;
    for (const row of list({ user, group })) {
      const option: MediaOption = { model: row.model };
      if (!isDefault) option.groupCode = code;
      const credits = perCall(row);
      if (typeof credits === 'number') option.credits = credits;
      options.set(row.model, option);
    }
  };
  add('default', true);
  if (chosenGroup && chosenGroup !== 'default') add(chosenGroup, false);
  const model = chosen || (kind === 'image' ? DEFAULT_IMAGE_MODEL : DEFAULT_VIDEO_MODEL);
  const binding: MediaBinding = { model, options: [...options.values()] };
  if (chosenGroup) binding.groupCode = chosenGroup;
  const group = findGroup(groups, chosenGroup ?? 'default');
  const row = group ? list({ user, group }).find((r) => r.model === model) : undefined;
  const credits = row ? perCall(row) : undefined;
  if (typeof credits === 'number') binding.credits = credits;
  return binding;
}

export function imageModelBinding(
  user: UserRecord | undefined,
  groups: ModelGroup[],
  model?: string,
  groupCode?: string,
): MediaBinding {
  return mediaBinding('image', user, groups, model, groupCode);
}

export function videoModelBinding(
  user: UserRecord | undefined,
  groups: ModelGroup[],
  model?: string,
  groupCode?: string,
): MediaBinding {
  return mediaBinding('video', user, groups, model, groupCode);
}

export interface SendContextInput {
  user: UserRecord | undefined;
  agent?: AgentDefinition;
  model: string;
  cap?: ModelCapability;
  modelFunc?: unknown;
  groupCode: string;
  enabledSkills?: string[];
  effortSetting?: string;
  serverAgentEnabled?: boolean;
  localRuntime?: unknown;
  taskModels?: Record<string, TaskModelBinding>;
  imageModel?: MediaBinding;
  videoModel?: MediaBinding;
}

export function buildSendContext(input: SendContextInput): SendContext {
  const { agent } = input;
  const toolsOn = agent?.tools !== 'none';
  const skills = agent?.skills;
  const skillsAllowWeb =
    !skills ||
    skills.all ||
    skills.tools.includes('web') ||
    skills.tools.includes('web_search') ||
    skills.skills.includes('web_search');
  const webEnabled =
    toolsOn && (input.enabledSkills === undefined || input.enabledSkills.includes('web_search')) && skillsAllowWeb;
  const effortSetting =
    input.effortSetting || modelParamsOf(input.user?.settings, input.model).reasoningEffort || undefined;
  const context: SendContext = {
    model: input.model,
    groupCode: input.groupCode,
    cap: input.cap,
    modelFunc: input.modelFunc,
    params: buildRunParams(input.user, agent, input.model, input.cap, effortSetting),
    effortSetting,
    searchOn: webEnabled && supportsTools(input.cap) && input.serverAgentEnabled === true,
    webEnabled,
    localRuntime: input.localRuntime,
    agentSnapshot: agent,
    taskModels: input.taskModels,
    imageModel: input.imageModel,
    videoModel: input.videoModel,
  };
  if (skills && !skills.all) context.agentSkills = { tools: skills.tools, skills: skills.skills };
  if (!toolsOn) context.toolsOff = true;
  if (agent?.hooks === false) context.hooksOff = true;
  return context;
}

export function bindingOf(source: Pick<BindingSource, 'currentUser'>, context: SendContext): ModelBinding {
  const user = source.currentUser();
  const binding: ModelBinding = {
    model: context.model,
    groupCode: context.groupCode || user?.settings?.groupCode || user?.group || 'default',
  };
  if (context.effortSetting) binding.effort = context.effortSetting;
  return binding;
}

function sameBinding(a: ModelBinding | undefined, b: ModelBinding | undefined): boolean {
  if (!a || !b) return !a && !b;
  return a.model === b.model && a.groupCode === b.groupCode && (a.effort ?? '') === (b.effort ?? '');
}

/** The context switched to another model; the same object when nothing changes. */
export function applyModelBinding(
  source: BindingSource,
  context: SendContext,
  binding: ModelBinding | undefined,
): SendContext {
  if (!binding || sameBinding(bindingOf(source, context), binding)) return context;
  const { cap, modelFunc } = lookupModelCapability(source, binding.model, binding.groupCode);
  const user = source.currentUser();
  const params = { ...context.params };
  delete params.reasoning;
  delete params.temperature;
  const next: SendContext = {
    ...context,
    model: binding.model,
    groupCode: binding.groupCode,
    cap,
    modelFunc,
    params: { ...params, ...buildRunParams(user, context.agentSnapshot, binding.model, cap, binding.effort) },
    effortSetting: binding.effort,
  };
  next.taskModels = resolveTaskModels({
    user,
    agent: context.agentSnapshot,
    groups: source.groups(),
    model: binding.model,
    groupCode: binding.groupCode,
    overrides: source.taskModelOverrides(),
    gatewayModel: source.gatewayModel,
  });
  return next;
}
