/** One configured server: state, approval, failure, invocation, tools, connection facts and logs. */
import { ArrowLeft, Check, Copy, Loader2, MoreHorizontal, ShieldAlert, X, Circle } from 'lucide-react';
import { useState } from 'react';
import { fetchMcpLogs, restartMcpServer, type McpConfigPath, type McpServerInfo } from '../agent/mcp/mcpClient';
import type { McpPrefsStore } from '../core/computer/computerMcp';
import { startFailureText } from '../core/host/plainError';
import { t as translate } from '../core/i18n/i18n';
import { copyText } from '../shell/ui/copyText';
import { Menu, type MenuEntry } from '../shell/ui/Menu';
import { useT } from '../shell/ui/useT';
import {
  isEditable,
  isRunningOrFailed,
  sourceLabel,
  statusOf,
  summaryOf,
  transportLabel,
  useComputerMcp,
  useMcpPrefs,
  useRemoteDevice,
  type StatusTone,
} from './mcpPageState';
import { useServices } from '../view/services/ServicesProvider';

/** Tool lists longer than this get a filter field. */
export const TOOL_FILTER_THRESHOLD = 8;
/** Descriptions longer than this (UTF-16 code units) are clamped to two lines. */
export const LONG_DESCRIPTION = 140;

const TONE_CLASS: Record<StatusTone, string> = {
  normal: 'text-[var(--qv-muted)]',
  dim: 'text-[var(--qv-muted)] opacity-70',
  warn: 'text-amber-600 dark:text-amber-400',
  danger: 'text-red-600 dark:text-red-400',
};

export function StateIcon({ server }: { server: McpServerInfo }) {
  switch (server.state) {
    case 'ready':
      return <Check aria-hidden className="size-4 shrink-0 text-emerald-600 dark:text-emerald-400" />;
    case 'starting':
      return <Loader2 aria-hidden className="size-4 shrink-0 animate-spin text-[var(--qv-brand)]" />;
    case 'needs_approval':
      return <ShieldAlert aria-hidden className="size-4 shrink-0 text-amber-600 dark:text-amber-400" />;
    case 'error':
      return <X aria-hidden className="size-4 shrink-0 text-red-600 dark:text-red-400" />;
    default:
      return <Circle aria-hidden className="size-4 shrink-0 text-[var(--qv-muted)] opacity-70" />;
  }
}

export function StatusText({ server }: { server: McpServerInfo }) {
  const status = statusOf(server, useMcpPrefs());
  return (
    <span className={`text-sm ${TONE_CLASS[status.tone]}`} data-testid="mcp-status">
      {status.text}
    </span>
  );
}

function CopyButton({ text }: { text: string }) {
  const { t } = useT();
  return (
    <button
      type="button"
      className="qv-btn qv-btn-ghost shrink-0 px-1"
      aria-label={t('mcp:actions.copy')}
      onClick={() => void copyText(text)}
    >
      <Copy className="size-3.5" aria-hidden />
    </button>
  );
}

export interface ServerActions {
  onEdit: () => void;
  onDelete: () => void;
  run: (operation: () => Promise<unknown>) => Promise<void>;
  busy: boolean;
}

/** The menu of the row and of the detail: revoke and delete (the row adds its own items first). */
export function dangerEntries(
  server: McpServerInfo,
  actions: ServerActions,
  t: (k: string) => string,
  prefs: McpPrefsStore,
): MenuEntry[] {
  const entries: MenuEntry[] = [];
  if (isRunningOrFailed(server)) {
    entries.push({
      label: t('mcp:actions.revoke'),
      disabled: actions.busy || !server.fingerprint,
      onSelect: () => void actions.run(() => prefs.revokeFingerprint(server.fingerprint ?? '')),
    });
  }
  if (isEditable(server)) {
    if (entries.length) entries.push({ kind: 'separator' });
    entries.push({ label: t('common:action.delete'), danger: true, onSelect: actions.onDelete, testId: 'mcp-delete' });
  }
  return entries;
}

function approvalText(server: McpServerInfo, device: string | undefined): string {
  const isUrl = !!server.url;
  const headers = isUrl && (server.headerKeys?.length ?? 0) > 0;
  const where = device ? 'Remote' : 'Local';
  const key = isUrl ? `url${where}${headers ? 'WithHeaders' : ''}` : `command${where}`;
  return translate(`mcp:page.row.approve.${key}`, { device });
}

function ApprovalPanel({ server, actions }: { server: McpServerInfo; actions: ServerActions }) {
  const { t } = useT();
  const { approvesHere, prefs } = useComputerMcp().mcp;
  const device = useRemoteDevice();
  return (
    <section className="rounded-xl border border-amber-500/40 bg-amber-500/5 p-3" data-testid="mcp-approval">
      <pre className="mb-2 overflow-x-auto rounded-md bg-[var(--qv-code)] p-2 font-mono text-xs whitespace-pre-wrap">
        {summaryOf(server)}
      </pre>
      <p className="mb-2 text-sm">{approvalText(server, device?.name)}</p>
      {!approvesHere ? (
        // Approvals count only where the server runs; they are given on that device itself.
        <p className="text-sm font-medium" data-testid="mcp-approve-remote">
          {t('mcp:page.row.approve.remoteOnly', { device: device?.name ?? '' })}
        </p>
      ) : (
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          disabled={actions.busy || !server.fingerprint}
          onClick={() => void actions.run(() => prefs.trustFingerprint(server.fingerprint ?? ''))}
        >
          {t('mcp:actions.authorizeAndStart')}
        </button>
      )}
    </section>
  );
}

function ToolList({ server, actions }: { server: McpServerInfo; actions: ServerActions }) {
  const { t } = useT();
  const prefs = useMcpPrefs();
  const [filter, setFilter] = useState('');
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const off = prefs.disabledToolsOf(server.name);
  const names = server.tools.map((tool) => tool.name);
  const offCount = names.filter((n) => off.includes(n)).length;
  const onCount = names.length - offCount;
  const needle = filter.trim().toLowerCase();
  const shown = needle
    ? server.tools.filter(
        (tool) => tool.name.toLowerCase().includes(needle) || (tool.description ?? '').toLowerCase().includes(needle),
      )
    : server.tools;
  const setAll = (on: boolean) => void actions.run(() => prefs.setAllMcpToolsEnabled(server.name, names, on));
  return (
    <section data-testid="mcp-tools">
      <div className="mb-1 flex items-center gap-2">
        <h3 className="font-semibold">
          {t('mcp:server.tools.title')}
          {names.length > 0 && <span className="ml-1 text-xs text-[var(--qv-muted)]">{names.length}</span>}
        </h3>
        {names.length > 0 && (
          <div className="ml-auto flex gap-1">
            <button
              type="button"
              className="qv-btn qv-btn-outline text-xs"
              disabled={actions.busy || offCount === 0}
              onClick={() => setAll(true)}
            >
              {t('mcp:server.tools.enableAll')}
            </button>
            <button
              type="button"
              className="qv-btn qv-btn-outline text-xs"
              disabled={actions.busy || onCount === 0}
              onClick={() => setAll(false)}
            >
              {t('mcp:server.tools.disableAll')}
            </button>
          </div>
        )}
      </div>
      <p className="mb-2 text-xs text-[var(--qv-muted)]">{t('mcp:server.tools.description')}</p>
      {names.length > 0 && onCount === 0 && (
        <p className="mb-2 rounded-md bg-amber-500/10 p-2 text-sm text-amber-700 dark:text-amber-300" role="status">
          {t('mcp:server.tools.allOff')}
        </p>
      )}
      {names.length > TOOL_FILTER_THRESHOLD && (
        <input
          className="qv-input mb-2 w-full rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
          placeholder={t('mcp:server.tools.filterPlaceholder', { count: names.length })}
          aria-label={t('mcp:server.tools.filterPlaceholder', { count: names.length })}
          value={filter}
          onChange={(event) => setFilter(event.target.value)}
        />
      )}
      {names.length === 0 && <p className="text-sm text-[var(--qv-muted)]">{t('mcp:server.tools.none')}</p>}
      {names.length > 0 && shown.length === 0 && (
        <p className="text-sm text-[var(--qv-muted)]">{t('mcp:server.tools.noMatch')}</p>
      )}
      <ul className="divide-y divide-[var(--qv-border)]">
        {shown.map((tool) => {
          const enabled = !off.includes(tool.name);
          const description = tool.description ?? '';
          const long = description.length > LONG_DESCRIPTION;
          const open = !!expanded[tool.name];
          const toggle = (on: boolean) => void actions.run(() => prefs.setMcpToolEnabled(server.name, tool.name, on));
          return (
            <li key={tool.name} className="flex items-start gap-2 py-2" data-testid="mcp-tool-row">
              <div className="min-w-0 flex-1">
                <Menu
                  label={tool.name}
                  className="inline-block"
                  trigger={
                    <span className={`font-mono text-sm ${enabled ? '' : 'text-[var(--qv-muted)] opacity-70'}`}>
                      {tool.name}
                    </span>
                  }
                  entries={[
                    {
                      label: t(enabled ? 'mcp:server.tools.disableOne' : 'mcp:server.tools.enableOne'),
                      disabled: actions.busy,
                      onSelect: () => toggle(!enabled),
                    },
                    { kind: 'separator' },
                    { label: t('mcp:server.tools.enableAll'), disabled: actions.busy, onSelect: () => setAll(true) },
                    { label: t('mcp:server.tools.disableAll'), disabled: actions.busy, onSelect: () => setAll(false) },
                  ]}
                />
                {description && (
                  <p
                    className={`text-xs text-[var(--qv-muted)] ${long && !open ? 'line-clamp-2 cursor-pointer' : ''} ${long ? 'cursor-pointer' : ''}`}
                    data-clamped={long && !open ? 'true' : 'false'}
                    onClick={long ? () => setExpanded((e) => ({ ...e, [tool.name]: !open })) : undefined}
                  >
                    {description}
                  </p>
                )}
              </div>
              <input
                type="checkbox"
                role="switch"
                aria-label={t('mcp:server.tools.toggleAria', { name: tool.name })}
                checked={enabled}
                disabled={actions.busy}
                onChange={(event) => toggle(event.target.checked)}
              />
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function notReadyHint(server: McpServerInfo): string {
  switch (server.state) {
    case 'needs_approval':
      return 'mcp:server.notReady.approve';
    case 'disabled':
      return 'mcp:server.notReady.disabled';
    case 'unsupported':
      return 'mcp:page.row.unsupportedHint';
    case 'starting':
      return 'mcp:server.notReady.starting';
    default:
      return 'mcp:server.notReady.hint';
  }
}

function Logs({ server }: { server: McpServerInfo }) {
  const { t } = useT();
  const computer = useComputerMcp();
  const [lines, setLines] = useState<string[] | null>(null);
  const [loading, setLoading] = useState(false);
  const load = async () => {
    setLoading(true);
    try {
      setLines(await fetchMcpLogs(computer, server.name));
    } finally {
      setLoading(false);
    }
  };
  return (
    <section data-testid="mcp-logs">
      <h3 className="font-semibold">{t('mcp:server.logs.title')}</h3>
      <p className="mb-2 text-xs text-[var(--qv-muted)]">{t('mcp:server.logs.description')}</p>
      {lines === null ? (
        <button type="button" className="qv-btn qv-btn-outline" disabled={loading} onClick={() => void load()}>
          {loading && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
          {t('mcp:actions.showLogs')}
        </button>
      ) : (
        <>
          {lines.length ? (
            <pre className="max-h-80 overflow-auto rounded-md bg-[var(--qv-code)] p-2 font-mono text-xs whitespace-pre-wrap">
              {lines.join('\n')}
            </pre>
          ) : (
            <p className="text-sm text-[var(--qv-muted)]">{t('mcp:logs.empty')}</p>
          )}
          <div className="mt-2 flex gap-2">
            <button type="button" className="qv-btn qv-btn-outline" disabled={loading} onClick={() => void load()}>
              {t('common:action.refresh')}
            </button>
            <button type="button" className="qv-btn qv-btn-ghost" onClick={() => setLines(null)}>
              {t('mcp:actions.hideLogs')}
            </button>
          </div>
        </>
      )}
    </section>
  );
}

function Row({ label, value, copy, hint }: { label: string; value: string; copy?: boolean; hint?: string }) {
  return (
    <div className="grid grid-cols-[10rem_1fr] gap-2 py-1 text-sm">
      <span className="text-[var(--qv-muted)]">{label}</span>
      <span className="flex min-w-0 items-start gap-1">
        <span className="min-w-0 font-mono break-all">{value}</span>
        {copy && <CopyButton text={value} />}
        {hint && <span className="text-xs text-[var(--qv-muted)]">{hint}</span>}
      </span>
    </div>
  );
}

export function McpServerDetail({
  server,
  configPaths,
  onBack,
  actions,
  phone,
}: {
  server: McpServerInfo;
  configPaths: McpConfigPath[];
  onBack?: () => void;
  actions: ServerActions;
  phone?: boolean;
}) {
  const { t } = useT();
  const prefs = useMcpPrefs();
  const computer = useComputerMcp();
  const enabled = prefs.isServerEnabled(server.name);
  const manual = prefs.isManualOnly(server.name);
  const unsupported = server.state === 'unsupported';
  const editable = isEditable(server);
  const menu = dangerEntries(server, actions, t, prefs);
  const { share } = useServices().mcpPage;
  const files = configPaths.filter((p) => p.kind === server.source);
  const setManual = (next: boolean) => {
    if (actions.busy || next === manual) return;
    void actions.run(() => prefs.setServerManualOnly(server.name, next));
  };
  return (
    <div className="flex flex-col gap-5" data-testid="mcp-detail">
      <div>
        {onBack && (
          <button type="button" className="qv-btn qv-btn-ghost mb-2 -ml-2" onClick={onBack} data-testid="mcp-back">
            <ArrowLeft className="size-4" aria-hidden />
            {t('mcp:page.title')}
          </button>
        )}
        <h2 className={`font-semibold ${phone ? 'text-lg' : 'text-xl'}`}>{server.name}</h2>
        <div className="mt-1 flex flex-wrap items-center gap-1.5 text-sm">
          <StateIcon server={server} />
          <StatusText server={server} />
          <span className="text-[var(--qv-muted)]">·</span>
          <span className="text-[var(--qv-muted)]">{sourceLabel(server.source)}</span>
          <span className="text-[var(--qv-muted)]">·</span>
          <span className="text-[var(--qv-muted)]">{transportLabel(server)}</span>
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {!unsupported && (
          <button
            type="button"
            className="qv-btn qv-btn-outline"
            disabled={actions.busy}
            onClick={() => void actions.run(() => prefs.setServerEnabled(server.name, !enabled))}
          >
            {enabled ? t('mcp:actions.turnOff') : t('common:action.enable')}
          </button>
        )}
        {isRunningOrFailed(server) && (
          <button
            type="button"
            className="qv-btn qv-btn-outline"
            disabled={actions.busy}
            onClick={() => void actions.run(() => restartMcpServer(computer, server.name))}
          >
            {actions.busy && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
            {t('mcp:actions.restart')}
          </button>
        )}
        {editable && (
          <button type="button" className="qv-btn qv-btn-outline" onClick={actions.onEdit} data-testid="mcp-edit">
            {t('common:action.edit')}
          </button>
        )}
        {share && (
          <button type="button" className="qv-btn qv-btn-outline" onClick={() => share(server)} data-testid="mcp-share">
            {t('share:entry.share')}
          </button>
        )}
        {menu.length > 0 && (
          <Menu
            label={t('mcp:page.row.moreActions', { name: server.name })}
            trigger={<MoreHorizontal className="size-4" aria-hidden />}
            entries={menu}
          />
        )}
      </div>
      {server.state === 'needs_approval' && <ApprovalPanel server={server} actions={actions} />}
      {server.state === 'error' &&
        server.detail &&
        server.command &&
        startFailureText(server.detail, server.command) && (
          <p className="text-sm text-red-700 dark:text-red-300" data-testid="mcp-failure-plain">
            {startFailureText(server.detail, server.command)}
          </p>
        )}
      {server.state === 'error' && server.detail && (
        <pre
          className="max-h-48 overflow-auto rounded-md border border-red-500/40 bg-red-500/5 p-2 font-mono text-xs whitespace-pre-wrap text-red-700 dark:text-red-300"
          data-testid="mcp-failure"
        >
          {server.detail}
        </pre>
      )}
      {!unsupported && (
        <section>
          <h3 className="mb-1 font-semibold">{t('mcp:server.invocation.title')}</h3>
          <div role="radiogroup" className="inline-flex rounded-md border border-[var(--qv-border)] p-0.5">
            {[false, true].map((value) => (
              <button
                key={String(value)}
                type="button"
                role="radio"
                aria-checked={manual === value}
                className={`rounded px-3 py-1 text-sm ${manual === value ? 'bg-[var(--qv-active)] font-medium' : ''}`}
                onClick={() => setManual(value)}
              >
                {t(value ? 'mcp:server.invocation.manual' : 'mcp:server.invocation.auto')}
              </button>
            ))}
          </div>
          <p className="mt-1 text-xs text-[var(--qv-muted)]">
            {t(manual ? 'mcp:server.invocation.manualHint' : 'mcp:server.invocation.autoHint')}
          </p>
        </section>
      )}
      {server.state === 'ready' ? (
        <ToolList server={server} actions={actions} />
      ) : (
        <section>
          <h3 className="font-semibold">{t('mcp:server.tools.title')}</h3>
          <p className="text-sm text-[var(--qv-muted)]">{t(notReadyHint(server))}</p>
        </section>
      )}
      <section>
        <h3 className="mb-1 font-semibold">{t('mcp:server.connection.title')}</h3>
        <Row
          label={t(server.url ? 'mcp:server.connection.url' : 'mcp:server.connection.command')}
          value={summaryOf(server)}
          copy
        />
        {server.cwd && <Row label={t('mcp:server.info.cwd')} value={server.cwd} />}
        {(server.envKeys?.length ?? 0) > 0 && (
          <Row label={t('mcp:server.info.env')} value={server.envKeys!.join(' ')} />
        )}
        {(server.headerKeys?.length ?? 0) > 0 && (
          <Row label={t('mcp:server.info.headers')} value={server.headerKeys!.join(' ')} />
        )}
        <Row
          label={t('mcp:server.connection.source')}
          value={sourceLabel(server.source)}
          {...(editable ? {} : { hint: t('mcp:server.connection.readOnlyHint') })}
        />
        {files.length === 1 && <Row label={t('mcp:server.connection.file')} value={files[0]!.path} copy />}
      </section>
      {isRunningOrFailed(server) && <Logs key={server.name} server={server} />}
    </div>
  );
}
