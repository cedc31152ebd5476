/** The icon of a tool group, shared by the group rows and the group detail. */
import {
  AppWindow,
  Bot,
  Brain,
  Briefcase,
  ChartBar,
  Clock,
  Code,
  ExternalLink,
  Film,
  FolderOpen,
  Globe,
  Image,
  LayoutDashboard,
  MessagesSquare,
  Monitor,
  MousePointer2,
  Network,
  PenTool,
  Plug,
  Settings2,
  Sparkles,
  SquareTerminal,
  Webhook,
  type LucideIcon,
} from 'lucide-react';
import type { ToolGroupId } from '../../agent/tools/registry';

export const TOOL_GROUP_ICONS: Readonly<Record<ToolGroupId, LucideIcon>> = {
  fs: FolderOpen,
  shell: SquareTerminal,
  meta: Settings2,
  memory: Brain,
  web: Globe,
  browser: AppWindow,
  lsp: Code,
  background: Clock,
  quorvik: Sparkles,
  session: MessagesSquare,
  workspace: Briefcase,
  agent: Bot,
  'skill-author': PenTool,
  hooks: Webhook,
  computer: MousePointer2,
  open: ExternalLink,
  image: Image,
  video: Film,
  mcp: Plug,
  client: Monitor,
  gateway: Network,
  visualize: ChartBar,
  board: LayoutDashboard,
};

export function ToolGroupIcon({ group, className }: { group: ToolGroupId; className?: string }) {
  const Icon = TOOL_GROUP_ICONS[group];
  return <Icon className={className} aria-hidden data-group-icon={group} />;
}
