/** The composer's agent slot: which agent this conversation runs as, and the menu to change it. */
import { Bot, ChevronDown } from 'lucide-react';
import { DEFAULT_AGENT_ID, defaultAgent, type AgentDefinition } from '../../core/settings/builtinAgents';
import { toastError } from '../../core/toast';
import { useServiceValue, useShellServices } from '../useShellServices';
import { Menu } from '../ui/Menu';
import { useT } from '../ui/useT';

/**
 * With a conversation the pick binds it at once; before one exists (a new chat) the pick is
 * held by the composer (`pending`) and bound when the first message creates the conversation.
 */
export function AgentPicker({
  sessionId,
  pending,
  onPendingChange,
  testId = 'composer-agent',
  nameClassName = 'max-w-28 truncate',
}: {
  sessionId: string | undefined;
  pending: string | undefined;
  onPendingChange(agentId: string | undefined): void;
  /** The chat header places the same picker under its own id. */
  testId?: string;
  /** The name's classes, so a narrow header can hide it. */
  nameClassName?: string;
}) {
  const { t } = useT();
  const { agents } = useShellServices();
  const { list, boundId } = useServiceValue(agents.subscribe, () => ({
    list: agents.list(),
    boundId: sessionId ? agents.forSession(sessionId)?.id : pending,
  }));
  if (list.length === 0) return null;
  const bound = list.find((a) => a.id === boundId);
  const current = bound ?? list.find((a) => a.id === DEFAULT_AGENT_ID) ?? defaultAgent();
  const choose = async (agent: AgentDefinition) => {
    const id = agent.id === DEFAULT_AGENT_ID ? null : agent.id;
    if (!sessionId) return onPendingChange(id ?? undefined);
    try {
      await agents.bind(sessionId, id);
    } catch (error) {
      toastError(t('shell:composer.agent.failed'), error, 'composer-agent');
    }
  };
  return (
    <Menu
      label={t('shell:composer.agent.current', { name: current.name })}
      testId={testId}
      align="start"
      trigger={
        <span className="flex items-center gap-1 text-xs" data-agent={current.id}>
          <Bot size={14} aria-hidden style={{ color: current.color || undefined }} />
          <span className={nameClassName}>{current.name}</span>
          <ChevronDown size={12} aria-hidden />
        </span>
      }
      entries={[
        { kind: 'label', label: t('shell:composer.agent.heading') },
        ...list.map((agent) => ({
          label: agent.id === DEFAULT_AGENT_ID ? `${agent.name} · ${t('shell:composer.agent.default')}` : agent.name,
          checked: agent.id === current.id,
          testId: `${testId}-${agent.id}`,
          onSelect: () => void choose(agent),
        })),
      ]}
    />
  );
}
