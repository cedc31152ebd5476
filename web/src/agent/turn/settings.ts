/**
 * The settings of one turn: the model binding the composer picked and the runtime limits the
 * settings page holds. The chat store builds one record per send and it travels whole, through the
 * turn engine, into the agent loop and on to its subagents; no layer re-declares its fields.
 */
import type { ModelCapability, ThinkingEffort, WireFormat } from '../../model';
import type { MediaBinding } from '../../model/catalog/binding';

/** The tools and skills an agent definition allows; `all` allows every group. */
export type ToolSelection = { all: true } | { all: false; tools: string[]; skills: string[] };

/** The model parameters of a turn; keys the agent does not read travel on to the service routes. */
export type TurnParams = Record<string, unknown> & {
  system_prompt?: string;
  max_tokens?: number;
  temperature?: number;
  /** The wire format asked for; else the capability record decides. */
  request_format?: string;
  reasoning?: { effort?: ThinkingEffort };
};

/** A model for one purpose (a subagent type, compaction, the reviewer). */
export interface TaskModelBinding {
  model: string;
  groupCode?: string;
  transport?: WireFormat;
  params?: TurnParams;
}

export type TaskModelId = 'explore' | 'general-purpose' | 'gui' | 'compaction' | 'guardian';

export interface TurnSettings {
  model: string;
  groupCode?: string;
  /** The model's probed capability record (tools and vision flags) and its function labels. */
  cap?: ModelCapability;
  modelFunc?: unknown;
  params?: TurnParams;
  /** The wire format already resolved for this model; else `params.request_format` and `cap` decide. */
  transport?: WireFormat;
  /** Why the format differs from the one asked for (a requested format this runtime does not speak). */
  transportNote?: string;
  /** The effort the composer shows (the stored binding keeps it). */
  effortSetting?: string;
  /** The service's agent may search the web for this turn. */
  searchOn?: boolean;
  /** False removes the web tools. */
  webEnabled?: boolean;
  agentSkills?: ToolSelection;
  toolsOff?: boolean;
  /** Run with the session's hooks paused. */
  hooksOff?: boolean;
  /** No one watches: questions and folder pickers are not offered. */
  unattended?: boolean;
  /** The session runs on this device's agent. */
  localRuntime?: boolean;
  /** A folder picker can be shown when the session has no workspace (default true). */
  canPickFolder?: boolean;
  /** The agent definition the session started with; stored with the run. */
  agentSnapshot?: unknown;
  /** Per subagent type and for compaction. */
  taskModels?: Partial<Record<TaskModelId, TaskModelBinding>>;
  /** The drawing and video models the media tools use, with the account's options. */
  imageModel?: MediaBinding;
  videoModel?: MediaBinding;
  /** "off" removes `visualize`; a stored level sends its reminders. */
  visualLevel?: string;
  /** This turn only compacts the stored history. */
  compactSession?: { trigger?: 'manual' | 'auto'; instructions?: string };
  /** Instructions for compactions inside the turn; else the project rules' own. */
  compactInstructions?: string;
  /** Skills and MCP servers the composer marked as invoked. */
  explicitInvocations?: { skills?: string[]; mcpServers?: string[] };
  /** Files the user referenced with "@", for skills bound to paths. */
  attachedFiles?: string[];
  /** How many earlier rounds the model sees; unset or negative means all since the last compaction. */
  historyRounds?: number;
  toolConcurrency?: number;
  subagentConcurrency?: number;
  subagentMaxSteps?: number;
  subagentMaxToolCalls?: number;
  subagentMaxWallMs?: number;
  /** Progress check every this many tool calls of a subagent; 0 = never (default 40). */
  subagentCheckpointEveryCalls?: number;
  subagentOutputChars?: number;
  /** Told once whether the turn this record started ended well (dispatched runs wait on it). */
  onTurnSettled?: (ok: boolean) => void;
}

/** The runtime limits of the settings page, as they join a turn's settings. */
export type TurnLimits = Pick<
  TurnSettings,
  'toolConcurrency' | 'subagentConcurrency' | 'subagentMaxSteps' | 'subagentOutputChars' | 'visualLevel'
>;

/** The settings with the page's limits filled in where the record leaves them open. */
export function withLimits(settings: TurnSettings, limits: TurnLimits): TurnSettings {
  const out: TurnSettings = { ...settings };
  for (const key of Object.keys(limits) as (keyof TurnLimits)[]) {
    if (out[key] === undefined && limits[key] !== undefined) Object.assign(out, { [key]: limits[key] });
  }
  return out;
}
