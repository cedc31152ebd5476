/** The inspector's view of one workspace: problems, then rules, skills, MCP, hooks, language servers and sessions. */
import {
  AlertTriangle,
  BookOpen,
  ChevronDown,
  ChevronRight,
  Layers,
  MessagesSquare,
  Plug,
  Server,
  Webhook,
} from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useNavigate } from '@tanstack/react-router';
import type { WorkspaceInspection } from '../../../agent/inspect/inspector';
import { dirBaseName } from '../../../core/workspace/workspaces';
import type { InspectionState } from './inspectionCache';
import { REMOTE_FEATURES_MIN_VERSION } from './securityTexts';
import { useWorkspacesT, type TFn } from './workspaceT';

export function InspectorProblems({ view }: { view: WorkspaceInspection }) {
  if (!view.problems.length) return null;
  return (
    <ul className="qv-ws-problems" role="list" data-testid="inspector-problems">
      {view.problems.map((problem, index) => (
        <li key={`${problem.kind}:${index}`}>
          <AlertTriangle size={13} aria-hidden />
          <span>{problem.message}</span>
        </li>
      ))}
    </ul>
  );
}

export interface InspectorSectionProps {
  icon: ReactNode;
  title: string;
  count?: ReactNode;
  to?: string;
  toLabel?: string;
  actions?: ReactNode;
  children?: ReactNode;
  defaultOpen?: boolean;
  onNavigate?: () => void;
}

export function InspectorSection({
  icon,
  title,
  count,
  to,
  toLabel,
  actions,
  children,
  defaultOpen = true,
  onNavigate,
}: InspectorSectionProps) {
  const t = useWorkspacesT();
  const navigate = useNavigate();
  const [open, setOpen] = useState(defaultOpen);
  const go = () => {
    if (!to) return;
    onNavigate?.();
    void navigate({ to: to as never, ...(to === '/settings' ? { search: { tab: 'workspaces' } as never } : {}) });
  };
  return (
    <section className="qv-ws-section" data-section={title}>
      <div className="qv-ws-section-head">
        <button type="button" className="qv-ws-section-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          {icon}
          <span className="qv-ws-section-title">{title}</span>
          {count !== undefined ? <span className="qv-ws-count">{count}</span> : null}
          {open ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
        </button>
        {actions}
        {to ? (
          <button type="button" className="qv-ws-link" onClick={go}>
            {toLabel ?? t('inspector.openTitle', { title })}
          </button>
        ) : null}
      </div>
      {open ? <div className="qv-ws-section-body">{children}</div> : null}
    </section>
  );
}

const kilo = (chars: number) => (chars / 1000).toFixed(1);

function mcpStateText(t: TFn, state: string): string {
  const known = ['ready', 'connected', 'starting', 'error', 'needsApproval', 'disabled', 'unsupported'];
  return known.includes(state) ? t(`inspector.mcp.state.${state}`) : state;
}

function mcpSourceText(t: TFn, source: string): string {
  return source === 'global' || source === 'project' ? t(`inspector.mcp.source.${source}`) : source;
}

export interface InspectorSectionsProps {
  state: InspectionState;
  /** The controlled device's executor version in remote mode. */
  executorVersion?: string | null;
  onNavigate?: () => void;
}

export function InspectorSections({ state, executorVersion, onNavigate }: InspectorSectionsProps) {
  const t = useWorkspacesT();
  if (state.phase === 'unsupported') {
    return (
      <p className="qv-muted" data-testid="inspector-unsupported">
        {executorVersion
          ? t('inspector.needExecutorVersion', { minVersion: REMOTE_FEATURES_MIN_VERSION, version: executorVersion })
          : t('inspector.needExecutor', { minVersion: REMOTE_FEATURES_MIN_VERSION })}
      </p>
    );
  }
  if (state.phase === 'error') return <p className="qv-ws-danger">{state.message}</p>;
  const view = 'view' in state ? state.view : undefined;
  if (!view) return <div className="qv-spinner" role="status" aria-label={t('panel.reload')} />;

  const multi = view.workspace.roots.length > 1;
  const label = (root: string) => view.workspace.roots.find((r) => r.path === root)?.label ?? dirBaseName(root);
  const { rules, skills, mcp, hooks, lsp, sessions } = view;
  const hookCount = hooks.project.reduce((sum, p) => sum + p.count, 0) + hooks.global;

  return (
    <div className="qv-ws-sections" data-testid="inspector-sections">
      <InspectorSection
        icon={<BookOpen size={14} aria-hidden />}
        title={t('inspector.rules.title')}
        count={
          rules.files.length
            ? t('inspector.rules.count', { files: rules.files.length, kilo: kilo(rules.totalChars) })
            : 0
        }
      >
        {rules.files.length === 0 ? <p className="qv-muted">{t('inspector.rules.none')}</p> : null}
        {rules.files.map((file) => (
          <div key={`${file.root}:${file.path}`} className="qv-ws-row">
            <code title={`${file.root}/${file.path}`}>{file.path}</code>
            <span className="qv-muted">
              {[`${kilo(file.chars)}k`, file.truncated ? t('inspector.rules.truncated') : '']
                .filter(Boolean)
                .join(' · ')}
            </span>
          </div>
        ))}
        {rules.skipped > 0 ? (
          <p className="qv-muted">{t('inspector.rules.skipped', { count: rules.skipped })}</p>
        ) : null}
      </InspectorSection>

      <InspectorSection
        icon={<Layers size={14} aria-hidden />}
        title={t('inspector.skills.title')}
        count={skills.project.length + skills.installedEnabled}
        to="/skills"
        toLabel={t('inspector.skills.open')}
        onNavigate={onNavigate}
      >
        {skills.project.length ? (
          <>
            <p>{t('inspector.skills.project', { count: skills.project.length })}</p>
            {skills.project.map((skill) => (
              <div key={`${skill.root}:${skill.id}`} className="qv-ws-row">
                <span style={skill.enabled ? undefined : { textDecoration: 'line-through' }}>{skill.name}</span>
                {skill.enabled ? null : <span className="qv-muted">{t('inspector.skills.off')}</span>}
                {multi ? <span className="qv-muted">{label(skill.root)}</span> : null}
              </div>
            ))}
          </>
        ) : null}
        <p className="qv-muted">{t('inspector.skills.installed', { count: skills.installedEnabled })}</p>
      </InspectorSection>

      <InspectorSection
        icon={<Plug size={14} aria-hidden />}
        title={t('inspector.mcp.title')}
        count={mcp.servers.length}
        to="/mcp"
        toLabel={t('inspector.mcp.open')}
        onNavigate={onNavigate}
      >
        {mcp.servers.length === 0 ? <p className="qv-muted">{t('inspector.mcp.none')}</p> : null}
        {mcp.servers.map((server) => {
          const ready = server.state === 'ready' || server.state === 'connected';
          const tone = ready ? 'qv-ws-ok' : server.state === 'error' ? 'qv-ws-danger' : 'qv-muted';
          return (
            <div key={`${server.source}:${server.name}`} className="qv-ws-row" title={server.detail}>
              <span>{server.name}</span>
              <span className="qv-muted">{mcpSourceText(t, server.source)}</span>
              <span className={tone}>
                {mcpStateText(t, server.state)}
                {ready ? ` · ${t('inspector.mcp.tools', { count: server.toolCount })}` : ''}
              </span>
            </div>
          );
        })}
      </InspectorSection>

      <InspectorSection
        icon={<Webhook size={14} aria-hidden />}
        title={t('inspector.hooks.title')}
        count={hookCount}
        to="/hooks"
        toLabel={t('inspector.hooks.open')}
        defaultOpen={false}
        onNavigate={onNavigate}
      >
        {hooks.project.map((project) => (
          <p key={project.root}>
            {multi
              ? t('inspector.hooks.projectRoot', { count: project.count, root: label(project.root) })
              : t('inspector.hooks.project', { count: project.count })}
            {project.events.length ? <span className="qv-muted"> {project.events.join(' · ')}</span> : null}
          </p>
        ))}
        <p className="qv-muted">{t('inspector.hooks.global', { count: hooks.global })}</p>
      </InspectorSection>

      <InspectorSection
        icon={<Server size={14} aria-hidden />}
        title={t('inspector.lsp.title')}
        count={lsp.length}
        to="/settings"
        toLabel={t('inspector.lsp.open')}
        defaultOpen={false}
        onNavigate={onNavigate}
      >
        {lsp.length === 0 ? <p className="qv-muted">{t('inspector.lsp.none')}</p> : null}
        {lsp.map((server) => (
          <div key={`${server.root}:${server.name}`} className="qv-ws-row" title={server.lastError || server.root}>
            <span>{server.name}</span>
            {multi ? <span className="qv-muted">{label(server.root)}</span> : null}
            {server.status === 'running' ? (
              <span className="qv-ws-ok">{t('inspector.lsp.running')}</span>
            ) : server.status === 'crashed' ? (
              <span className="qv-ws-danger">{t('inspector.lsp.crashed')}</span>
            ) : (
              <span className="qv-muted">{t('inspector.lsp.notStarted')}</span>
            )}
          </div>
        ))}
      </InspectorSection>

      <InspectorSection
        icon={<MessagesSquare size={14} aria-hidden />}
        title={t('inspector.sessions.title')}
        count={sessions.total}
      >
        <p>
          {[
            t('inspector.sessions.count', { count: sessions.total }),
            sessions.running > 0 ? t('inspector.sessions.running', { count: sessions.running }) : '',
          ]
            .filter(Boolean)
            .join(' · ')}
        </p>
      </InspectorSection>
    </div>
  );
}
