/**
 * The one table of tool and skill titles, shared by the tool cards, the inspector and the server
 * agent's skill list. Titles live under "skills:toolTitle"; a name outside the table reads as the
 * title of the skill catalog entry of that id, and otherwise as itself.
 */
import { t } from '../../core/i18n/i18n';

const TOOL_TITLE_KEYS: Readonly<Record<string, string>> = {
  search_web: 'webSearch',
  web_search: 'webSearch',
  open_url: 'openUrl',
  edit: 'edit',
  apply_patch: 'applyPatch',
  grep: 'grep',
  glob: 'glob',
  lsp: 'lsp',
  lsp_install: 'lspInstall',
  memory_search: 'memorySearch',
  memory_write: 'memoryWrite',
  session_manage: 'sessionManage',
  session_read: 'sessionRead',
  session_dispatch: 'sessionDispatch',
  workspace_manage: 'workspaceManage',
  agent_manage: 'agentManage',
  hook_manage: 'hookManage',
  notification_manage: 'notificationManage',
  gateway_manage: 'gatewayManage',
  mcp_manage: 'mcpManage',
  get_mcp_tools: 'getMcpTools',
  call_mcp_tool: 'callMcpTool',
  visualize: 'visualize',
  workspace_board: 'workspaceBoard',
  task: 'task',
  todo_write: 'todoWrite',
  ask_user_question: 'askUserQuestion',
  enter_plan_mode: 'enterPlanMode',
  exit_plan_mode: 'exitPlanMode',
  run_shell: 'runShell',
  machine_info: 'machineInfo',
  process_snapshot: 'processSnapshot',
  run_python: 'runPython',
  pip_install: 'pipInstall',
  export_pdf: 'exportPdf',
  generate_image: 'generateImage',
  generate_video: 'generateVideo',
  write_file: 'writeFile',
  read_file: 'readFile',
  list_dir: 'listDir',
  open_path: 'openPath',
  clipboard: 'clipboard',
  browser_use: 'browserUse',
  computer_use: 'computerUse',
  repo_clone: 'repoClone',
  skill: 'skill',
  save_skill: 'saveSkill',
  import_skill: 'importSkill',
  quorvik_account: 'account',
  quorvik_usage: 'usage',
  quorvik_checkin: 'checkin',
  quorvik_api_key: 'apiKey',
  quorvik_login_sessions: 'loginSessions',
  quorvik_device_sign_in: 'deviceSignIn',
  scheduler: 'scheduler',
  scheduler_list: 'schedulerList',
  scheduler_create: 'schedulerCreate',
  scheduler_update: 'schedulerUpdate',
  scheduler_delete: 'schedulerDelete',
  run_background: 'runBackground',
  monitor: 'monitor',
  task_output: 'taskOutput',
  task_input: 'taskInput',
  kill_task: 'killTask',
};

function lookup(key: string): string | undefined {
  const text = t(key, { defaultValue: '' });
  return text || undefined;
}

/** A tool or skill name → the title people read; an unknown name is its own title. */
export function toolTitle(name: string): string {
  const key = TOOL_TITLE_KEYS[name];
  if (key) return lookup(`skills:toolTitle.${key}`) ?? name;
  return lookup(`skills:catalog.${name}.title`) ?? name;
}
