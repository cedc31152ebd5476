/** The tool registry: groups, per-tool metadata and which tools a turn may offer. */
import type { ToolSelection } from '../turn/settings';

export type ToolGroupId =
  | 'fs'
  | 'shell'
  | 'meta'
  | 'memory'
  | 'web'
  | 'browser'
  | 'lsp'
  | 'background'
  | 'quorvik'
  | 'session'
  | 'workspace'
  | 'agent'
  | 'skill-author'
  | 'hooks'
  | 'computer'
  | 'open'
  | 'image'
  | 'video'
  | 'mcp'
  | 'client'
  | 'gateway'
  | 'visualize'
  | 'board';

export interface ToolGroup {
  id: ToolGroupId;
  category: 'base' | 'builtin';
  skillId?: string;
  needsDesktopExec?: boolean;
  requiresCapabilities?: string[];
}

const g = (
  id: ToolGroupId,
  category: 'base' | 'builtin',
  skillId?: string,
  needsDesktopExec = false,
  requiresCapabilities?: string[],
): ToolGroup => {
  const group: ToolGroup = { id, category, needsDesktopExec };
  if (skillId) group.skillId = skillId;
  if (requiresCapabilities) group.requiresCapabilities = requiresCapabilities;
  return group;
};

export const TOOL_GROUPS: readonly ToolGroup[] = [
  g('fs', 'base', 'workspace-fs'),
  g('shell', 'base', 'run-shell', true),
  g('meta', 'base'),
  g('memory', 'base'),
  g('web', 'builtin', 'web-research'),
  g('browser', 'builtin', 'browser-use', true, ['hasDisplay']),
  g('lsp', 'builtin', 'lsp-setup', true),
  g('background', 'builtin', 'scheduler', true),
  g('quorvik', 'builtin', 'quorvik-platform'),
  g('session', 'builtin', 'session-organizer'),
  g('workspace', 'builtin', 'workspace-manager', true),
  g('agent', 'builtin', 'agent-manager'),
  g('skill-author', 'builtin', 'skill-creator', true),
  g('hooks', 'builtin', 'hook-manager', true),
  g('computer', 'builtin', 'computer-use', true, ['hasDisplay']),
  g('open', 'builtin', undefined, true, ['canRevealInFileManager']),
  g('image', 'builtin', 'image-gen'),
  g('video', 'builtin', 'video-gen'),
  g('mcp', 'builtin', 'mcp-setup', true),
  g('client', 'builtin', 'client-basics'),
  g('gateway', 'builtin'),
  g('visualize', 'builtin', 'visualize'),
  g('board', 'builtin', 'workspace-board', true),
];

/**
 * The locale key of a group's label, summary or off hint ("tools:group.<id>.<field>"); ids with a
 * dash are written in camel case in the keys. Base groups have no off hint.
 */
export function groupTextKey(id: ToolGroupId, field: 'label' | 'summary' | 'offHint'): string {
  const key = id.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());
  return `tools:group.${key}.${field}`;
}

export type SubagentClass = 'readOnly' | 'write' | 'never';

export interface ToolMeta {
  group: ToolGroupId;
  permissions: string[];
  mutating: boolean;
  parallelSafe: boolean;
  subagent: SubagentClass;
  needsDesktopExec?: boolean;
}

const m = (
  group: ToolGroupId,
  permissions: string,
  mutating: boolean,
  parallelSafe: boolean,
  subagent: SubagentClass,
  needsDesktopExec = false,
): ToolMeta => ({
  group,
  permissions: permissions ? permissions.split(',') : [],
  mutating,
  parallelSafe,
  subagent,
  ...(needsDesktopExec ? { needsDesktopExec } : {}),
});

/** Registry order is also the order in which tools are offered. */
export const TOOL_META: Readonly<Record<string, ToolMeta>> = {
  read_file: m('fs', 'fs_read', false, true, 'readOnly'),
  write_file: m('fs', 'fs_write', true, false, 'write'),
  edit: m('fs', 'fs_write', true, false, 'write'),
  grep: m('fs', 'fs_read', false, true, 'readOnly'),
  glob: m('fs', 'fs_read', false, true, 'readOnly'),
  list_dir: m('fs', 'fs_read', false, true, 'readOnly'),
  run_shell: m('shell', 'shell_read', true, true, 'write'),
  todo_write: m('meta', '', false, false, 'never'),
  ask_user_question: m('meta', '', false, false, 'never'),
  task: m('meta', '', false, false, 'never'),
  memory_search: m('memory', 'fs_read', false, true, 'write'),
  memory_write: m('memory', 'fs_write', false, false, 'write'),
  search_web: m('web', 'network', false, true, 'readOnly'),
  open_url: m('web', 'network', false, true, 'readOnly'),
  repo_clone: m('web', 'network', false, false, 'readOnly', true),
  lsp: m('lsp', 'fs_read', false, false, 'write'),
  scheduler: m('background', 'schedule', true, false, 'never'),
  run_background: m('background', 'schedule,shell_read', true, false, 'write'),
  monitor: m('background', 'schedule,shell_read', true, false, 'write'),
  task_output: m('background', 'schedule', false, false, 'write'),
  task_input: m('background', 'schedule,shell_read', true, false, 'write'),
  kill_task: m('background', 'schedule', true, false, 'write'),
  quorvik_account: m('quorvik', 'quorvik_read,quorvik_write', true, false, 'write'),
  quorvik_usage: m('quorvik', 'quorvik_read', false, false, 'write'),
  quorvik_api_key: m('quorvik', 'quorvik_read,quorvik_write', true, false, 'never'),
  quorvik_login_sessions: m('quorvik', 'quorvik_read,quorvik_write', true, false, 'never'),
  quorvik_device_sign_in: m('quorvik', 'quorvik_write', true, false, 'never'),
  session_manage: m('session', 'session_manage', false, false, 'write'),
  session_read: m('session', 'session_manage', false, false, 'write'),
  session_dispatch: m('session', 'session_manage', true, false, 'never'),
  workspace_manage: m('workspace', 'workspace_manage', false, false, 'write'),
  agent_manage: m('agent', 'agent_manage', true, false, 'never'),
  save_skill: m('skill-author', 'skill_write', true, false, 'never'),
  import_skill: m('skill-author', 'skill_write', true, false, 'never'),
  hook_manage: m('hooks', 'hooks_manage', true, false, 'never'),
  browser_use: m('browser', 'browser_use', true, false, 'write'),
  computer_use: m('computer', 'computer_use', true, false, 'never'),
  generate_image: m('image', 'network,fs_write', true, false, 'write'),
  generate_video: m('video', 'network,fs_write', true, false, 'write'),
  open_path: m('open', 'open', true, false, 'write'),
  get_mcp_tools: m('mcp', '', false, true, 'readOnly'),
  call_mcp_tool: m('mcp', '', true, false, 'write'),
  mcp_manage: m('mcp', 'fs_write', true, false, 'never'),
  notification_manage: m('client', '', false, false, 'never'),
  gateway_manage: m('gateway', '', true, false, 'never'),
  visualize: m('visualize', '', false, false, 'never'),
  workspace_board: m('board', '', true, false, 'never'),
};

export const TOOL_NAMES: readonly string[] = Object.keys(TOOL_META);

/**
 * Tools whose implementation has landed. The other tools keep their metadata and schema but are
 * not offered until their own work lands and adds them here.
 */
export const IMPLEMENTED_TOOLS: ReadonlySet<string> = new Set([
  'read_file',
  'write_file',
  'edit',
  'grep',
  'glob',
  'list_dir',
  'run_shell',
  'todo_write',
  'ask_user_question',
  'task',
  'memory_search',
  'memory_write',
  'run_background',
  'monitor',
  'task_output',
  'task_input',
  'kill_task',
  'get_mcp_tools',
  'call_mcp_tool',
  'mcp_manage',
  'hook_manage',
  'notification_manage',
  'scheduler',
  'lsp',
  'computer_use',
  'browser_use',
  'agent_manage',
  'session_manage',
  'session_read',
  'session_dispatch',
  'workspace_manage',
  'open_path',
  'search_web',
  'open_url',
  'repo_clone',
  'visualize',
  'save_skill',
  'import_skill',
  'gateway_manage',
  'quorvik_account',
  'quorvik_usage',
  'quorvik_api_key',
  'quorvik_login_sessions',
  'quorvik_device_sign_in',
  'generate_image',
  'generate_video',
  'workspace_board',
]);

export function groupById(id: string): ToolGroup {
  const group = TOOL_GROUPS.find((candidate) => candidate.id === id);
  if (!group) throw new Error(`unknown tool group: ${id}`);
  return group;
}

export function toolsOfGroup(id: string): string[] {
  return TOOL_NAMES.filter((name) => TOOL_META[name]!.group === id);
}

export function sortToolNames(names: Iterable<string>): string[] {
  const unique = [...new Set(names)];
  const known = TOOL_NAMES.filter((name) => unique.includes(name));
  const unknown = unique.filter((name) => !(name in TOOL_META)).sort();
  return [...known, ...unknown];
}

export interface PlatformFacts {
  family: 'desktop' | 'mobile' | 'web';
  capabilities: Record<string, boolean | undefined>;
  serverSwitch?: (groupId: ToolGroupId) => boolean | undefined;
}

const DEFAULT_PLATFORM: PlatformFacts = { family: 'desktop', capabilities: {} };

/** A group is available when its implementation landed and the platform and the service allow it. */
export function isGroupAvailable(id: ToolGroupId, platform: PlatformFacts = DEFAULT_PLATFORM): boolean {
  const group = groupById(id);
  if (!toolsOfGroup(id).some((name) => IMPLEMENTED_TOOLS.has(name))) return false;
  if (platform.serverSwitch?.(id) === false) return false;
  if (group.needsDesktopExec && platform.family === 'mobile') return false;
  if (group.requiresCapabilities && platform.family !== 'web') {
    if (group.requiresCapabilities.some((cap) => platform.capabilities[cap] === false)) return false;
  }
  return true;
}

export class BaseGroupError extends Error {
  constructor() {
    super('The base tool group cannot be turned off');
  }
}

/** The user's switched-off groups; persistence belongs to the settings layer that owns the store. */
export class ToolGroupState {
  private disabled = new Set<string>();
  private listeners = new Set<() => void>();

  constructor(initial: Iterable<string> = []) {
    for (const id of initial) this.disabled.add(id);
  }

  isGroupEnabled(id: ToolGroupId): boolean {
    return groupById(id).category === 'base' || !this.disabled.has(id);
  }

  disabledGroups(): string[] {
    return [...this.disabled].sort();
  }

  setGroupEnabled(id: ToolGroupId, on: boolean): void {
    if (groupById(id).category === 'base' && !on) throw new BaseGroupError();
    if (on) this.disabled.delete(id);
    else this.disabled.add(id);
    for (const listener of this.listeners) listener();
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  enabledToolNames(platform: PlatformFacts = DEFAULT_PLATFORM): string[] {
    return TOOL_NAMES.filter((name) => {
      const meta = TOOL_META[name]!;
      if (!IMPLEMENTED_TOOLS.has(name)) return false;
      if (!isGroupAvailable(meta.group, platform) || !this.isGroupEnabled(meta.group)) return false;
      return !(meta.needsDesktopExec && platform.family === 'mobile');
    });
  }
}

export type { ToolSelection };

export function isGroupAllowed(selection: ToolSelection | undefined, groupId: ToolGroupId): boolean {
  if (!selection || selection.all) return true;
  if (groupById(groupId).category === 'base') return true;
  return selection.tools.includes(groupId);
}

/**
 * Whether an agent preset's selection lets a skill into the prompt: a manual that documents a tool
 * group follows that group (so a preset that keeps the web tools keeps their manual); any other
 * skill must be listed.
 */
export function isSkillAllowed(selection: ToolSelection | undefined, skillId: string): boolean {
  if (!selection || selection.all) return true;
  const group = TOOL_GROUPS.find((g) => g.skillId === skillId);
  if (group) return isGroupAllowed(selection, group.id);
  return selection.skills.includes(skillId);
}

export function resolveLocalToolNames(
  selection: ToolSelection | undefined,
  state: ToolGroupState,
  platform: PlatformFacts = DEFAULT_PLATFORM,
): string[] {
  return state.enabledToolNames(platform).filter((name) => isGroupAllowed(selection, TOOL_META[name]!.group));
}
