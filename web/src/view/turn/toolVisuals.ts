/** Icon and colour family of every tool. */
import {
  Bot,
  Brain,
  CalendarClock,
  ListChecks,
  FilePen,
  FileText,
  Folder,
  Globe,
  Plug,
  Search,
  Settings2,
  Sparkles,
  SquareTerminal,
  UserRound,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { normalizeToolName } from './timeline';

export type ToolFamily = 'read' | 'think' | 'brand' | 'search' | 'danger' | 'neutral';

const FAMILY: Record<string, ToolFamily> = {};
const add = (family: ToolFamily, names: string) => {
  for (const name of names.split(/\s+/).filter(Boolean)) FAMILY[name] = family;
};
add(
  'think',
  'run_shell run_python pip_install run_background monitor task_output task_input machine_info process_snapshot computer_use task agent_manage call_mcp_tool',
);
add('danger', 'kill_task');
add(
  'read',
  'read_file open_path clipboard session_read skill list_dir grep glob lsp memory_search get_mcp_tools github get_weather quorvik_account quorvik_usage scheduler_list scheduler',
);
add(
  'brand',
  `write_file edit export_pdf save_skill memory_write generate_image generate_video todo_write enter_plan_mode exit_plan_mode ask_user_question
  session_dispatch session_manage quorvik_checkin quorvik_api_key quorvik_login_sessions quorvik_device_sign_in scheduler_create scheduler_update scheduler_delete
  mcp_manage lsp_install import_skill hook_manage notification_manage gateway_manage workspace_manage visualize`,
);
add('search', 'search_web web_search open_url browser_use');

const ICON: Record<string, LucideIcon> = {};
const icon = (value: LucideIcon, names: string) => {
  for (const name of names.split(/\s+/).filter(Boolean)) ICON[name] = value;
};
icon(
  SquareTerminal,
  'run_shell run_python pip_install run_background monitor task_output task_input kill_task process_snapshot machine_info',
);
icon(FileText, 'read_file open_path clipboard export_pdf');
icon(Folder, 'list_dir');
icon(FilePen, 'write_file edit apply_patch');
icon(Search, 'grep glob lsp memory_search session_read');
icon(Globe, 'search_web web_search open_url browser_use github get_weather');
icon(ListChecks, 'todo_write enter_plan_mode exit_plan_mode');
icon(Bot, 'task agent_manage session_dispatch computer_use');
icon(Plug, 'get_mcp_tools call_mcp_tool mcp_manage');
icon(
  UserRound,
  'quorvik_account quorvik_usage quorvik_checkin quorvik_api_key quorvik_login_sessions quorvik_device_sign_in',
);
icon(CalendarClock, 'scheduler scheduler_list scheduler_create scheduler_update scheduler_delete');
icon(Settings2, 'session_manage workspace_manage hook_manage notification_manage gateway_manage lsp_install');
icon(Sparkles, 'skill save_skill import_skill visualize generate_image generate_video');
icon(Brain, 'memory_write ask_user_question');

export interface ToolVisual {
  family: ToolFamily;
  Icon: LucideIcon;
}

export function toolVisual(name: string, args?: Record<string, unknown>): ToolVisual {
  const display = normalizeToolName(name, args);
  return { family: FAMILY[display] ?? FAMILY[name] ?? 'neutral', Icon: ICON[display] ?? ICON[name] ?? Wrench };
}

export const GENERIC_READ: ToolVisual = { family: 'read', Icon: Search };
