/** The tool implementations by name; a tool is offered only when it has one here. */
import type { ToolResult } from '../turn';
import type { ToolContext } from './context';
import { editTool, readFileTool, writeFileTool } from './fileTools';
import { askUserQuestionTool, todoWriteTool } from './metaTools';
import { globTool, grepTool, listDirTool } from './searchTools';
import { runShellTool } from './shellTool';
import { memorySearchTool, memoryWriteTool } from './memoryTools';
import { lspTool } from './lspTools';
import { callMcpToolTool, getMcpToolsTool, mcpManageTool } from './mcpTools';
import { hookManageTool } from '../hooks/hookManageTool';
import { notificationManage } from '../notify/notifyRuntime';
import { runComputerUse } from '../computer';
import { runBrowserUse } from '../browser';
import { schedulerToolOfPage } from '../scheduler/schedulerRuntime';
import { agentManageTool } from './agentManageTool';
import { sessionDispatchTool } from './sessionDispatchTool';
import { sessionManageTool } from './sessionManageTool';
import { sessionReadTool } from './sessionReadTool';
import { workspaceManageTool } from './workspaceManageTool';
import { openPathTool } from './openPathTool';
import { openUrlTool, repoCloneTool, searchWebTool } from './webTools';
import { visualizeTool } from './visualizeTool';
import { gatewayManageTool } from './gatewayManageTool';
import { generateImageTool, generateVideoTool } from './mediaTools';
import { accountTool, apiKeyTool, deviceSignInTool, loginSessionsTool, usageTool } from './accountTools';
import { killTaskTool, monitorTool, runBackgroundTool, taskInputTool, taskOutputTool } from './backgroundTools';

export type ToolImplementation = (args: Record<string, unknown>, context: ToolContext) => Promise<ToolResult>;

export const TOOL_IMPLEMENTATIONS: Record<string, ToolImplementation> = {
  read_file: readFileTool,
  write_file: writeFileTool,
  edit: editTool,
  grep: grepTool,
  glob: globTool,
  list_dir: listDirTool,
  run_shell: runShellTool,
  hook_manage: hookManageTool,
  notification_manage: (args, context) => notificationManage(context.services.notifications, args, context),
  scheduler: schedulerToolOfPage,
  agent_manage: agentManageTool,
  session_manage: sessionManageTool,
  session_read: sessionReadTool,
  session_dispatch: sessionDispatchTool,
  workspace_manage: workspaceManageTool,
  gateway_manage: gatewayManageTool,
  quorvik_account: accountTool,
  quorvik_usage: usageTool,
  quorvik_api_key: apiKeyTool,
  quorvik_login_sessions: loginSessionsTool,
  quorvik_device_sign_in: deviceSignInTool,
  generate_image: generateImageTool,
  generate_video: generateVideoTool,
  todo_write: todoWriteTool,
  ask_user_question: askUserQuestionTool,
  memory_search: memorySearchTool,
  memory_write: memoryWriteTool,
  lsp: lspTool,
  run_background: runBackgroundTool,
  monitor: monitorTool,
  task_output: taskOutputTool,
  task_input: (args) => taskInputTool(args),
  kill_task: (args) => killTaskTool(args),
  get_mcp_tools: getMcpToolsTool,
  call_mcp_tool: callMcpToolTool,
  mcp_manage: mcpManageTool,
  computer_use: runComputerUse,
  open_path: openPathTool,
  search_web: searchWebTool,
  open_url: openUrlTool,
  repo_clone: (args) => repoCloneTool(args),
  visualize: visualizeTool,
  save_skill: async (args, context) =>
    context.services.skillTools
      ? context.services.skillTools.save(args, context)
      : { ok: false, content: 'Saving skills is not available here.', error: 'unsupported' },
  import_skill: async (args, context) =>
    context.services.skillTools
      ? context.services.skillTools.import(args, context)
      : { ok: false, content: 'Importing skills is not available here.', error: 'unsupported' },
  workspace_board: async (args, context) =>
    context.services.boardTool
      ? context.services.boardTool(args, context)
      : { ok: false, content: 'Workspace boards are not available here.', error: 'unsupported' },
  browser_use: runBrowserUse,
  task: async (args, context) => {
    if (!context.runSubagent)
      return { ok: false, content: 'This environment does not support subagents', error: 'no_subagent_runner' };
    return context.runSubagent(args, context);
  },
};
