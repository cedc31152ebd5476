/**
 * A share opened inside the app (route "/share/$id"): what was shared, by whom, and the one step
 * that takes it over — install a skill or a board, pre-fill a new MCP server, copy a conversation.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { currentFormFactor } from '../../core/device/formFactor';
import { getCapabilities } from '../../core/host/nativeHost';
import { shareUrl, shareViewerId } from '../../model/share/link';
import { openUrl } from '../../core/shell/plugins/opener';
import { showToast, toastError } from '../../core/toast';
import { t as translate } from '../../core/i18n/i18n';
import type { ActiveComputer, ComputerShares } from '../../core/computer/activeComputer';
import type { Workspace } from '../../core/workspace/workspaces';
import { setMcpPrefill, type McpPrefill } from '../../core/share/mcpPrefill';
import { openShareDialog } from '../../core/share/shareStore';
import { sourceFromShared } from '../../preview/share/shareSources';
import type { LoadedShare } from '../../view/share/ShareDialog';
import { isApiError, type ApiClient } from '../../model/service';
import { parseSkillMd } from '../../skills/skillMd';
import { normalizeSkillFilePath, skillFolderName } from '../../skills/names';
import type { SkillsStore } from '../../skills/store';
import type { BoardsRuntime } from '../../boards';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { Markdown } from '../../view/markdown/Markdown';
import { useShellServices } from '../useShellServices';
import type { WorkspaceServices } from '../services';
import { ConfirmDialog } from '../ui/Dialog';
import { copyText } from '../ui/copyText';
import { useT } from '../ui/useT';
import { boardsSharedInstaller } from '../boards/sharedBoardInstaller';
import type { SharedBoardFiles, SharedBoardInstaller } from './sharedBoards';

/** The service's answer for a share id that no longer exists. */
export const SHARE_MISSING_CODE = -35;

export interface SharedRecord {
  id: string;
  kind: string;
  title?: string;
  summary?: string;
  author_name?: string;
  views?: number;
  is_owner?: boolean;
  payload?: Record<string, unknown>;
}

export interface SharedItemDeps {
  api: Pick<ApiClient, 'sharePublic' | 'shareEvent'>;
  navigate(to: string, search?: Record<string, string>): void;
  openExternal(url: string): Promise<void>;
  copy(text: string): Promise<boolean>;
  viewerId(): string;
  /** Ids of the installed skills. */
  installedSkills(): string[];
  installSkill(text: string, fallbackName: string, files: { path: string; content: string }[]): Promise<string>;
  mcpPrefill(prefill: McpPrefill): void;
  /** Opens the share dialog on a share that already exists (its poster and link, nothing created). */
  openShare(share: LoadedShare): void;
  workspaces: { list(): Workspace[]; currentId(): string; switchTo(id: string): Promise<void> };
  canRunShell(): boolean;
  /** What the active computer (this one or the controlled one) takes over from a share. */
  shares(): ComputerShares;
  phone(): boolean;
  /** Installs a shared board into a workspace and opens it. */
  boards: SharedBoardInstaller;
}

// One answer per id for the life of the page (one attempt, no retry), kept per service client.
const recordCaches = new WeakMap<SharedItemDeps['api'], Map<string, Promise<SharedRecord | null>>>();

function loadRecord(api: SharedItemDeps['api'], id: string): Promise<SharedRecord | null> {
  let recordCache = recordCaches.get(api);
  if (!recordCache) {
    recordCache = new Map();
    recordCaches.set(api, recordCache);
  }
  const key = `share-public\n${id}`;
  let pending = recordCache.get(key);
  if (!pending) {
    pending = api.sharePublic(id).then((answer) => {
      const record = answer as SharedRecord | null;
      return record && typeof record === 'object' && typeof record.kind === 'string' ? record : null;
    });
    // A failure is shown once; the next visit asks again.
    pending.catch(() => recordCache.delete(key));
    recordCache.set(key, pending);
  }
  return pending;
}

/** The page's workspaces as the board install picks among them. */
function shellWorkspaces(source: WorkspaceServices): SharedItemDeps['workspaces'] {
  return {
    list: () => source.doc().workspaces,
    currentId: () => source.doc().currentId,
    switchTo: (id) => source.switchTo(id),
  };
}

function defaultDeps(
  source: WorkspaceServices,
  skills: SkillsStore,
  computer: ActiveComputer,
  boards: Pick<BoardsRuntime, 'host'>,
): Omit<SharedItemDeps, 'api'> {
  return {
    navigate: () => undefined,
    openExternal: (url) => openUrl(url),
    copy: copyText,
    viewerId: () => shareViewerId(),
    installedSkills: () => skills.snapshot().map((s) => s.id),
    installSkill: async (text, fallbackName, files) => {
      // Bundled files are written here only when skills live on this computer; a connected desktop
      // that manages them takes the manual alone.
      // Every path is checked before anything is written: a refused one installs nothing.
      const extras = sharedSkillFiles(files);
      if (extras.length && !skills.backend()) {
        const failures = await skills.writeExtraFiles(skillIdOfShare(text, fallbackName), extras);
        if (failures.length) throw new Error(failures.map((f) => `${f.path}: ${f.message}`).join('\n'));
      }
      return (await skills.installFromSkillMd(text, 'import', fallbackName)).id;
    },
    mcpPrefill: setMcpPrefill,
    openShare: (share) => openShareDialog(async () => share),
    workspaces: shellWorkspaces(source),
    canRunShell: () => getCapabilities().canRunShell,
    shares: () => computer.shares,
    phone: () => currentFormFactor() !== 'desktop',
    boards: boardsSharedInstaller(boards),
  };
}

/** The id a shared SKILL.md installs under: its front-matter name, else the shared name. */
export function skillIdOfShare(text: string, fallbackName: string): string {
  try {
    return skillFolderName(parseSkillMd(text, { fallbackName }).frontmatter.name || fallbackName);
  } catch {
    return skillFolderName(fallbackName);
  }
}

/**
 * A shared skill's extra files under their normalised relative paths, the manual itself left out.
 * Throws, naming them, when any path is refused (outside the folder, absolute, empty).
 */
export function sharedSkillFiles(files: { path: string; content: string }[]): { path: string; content: string }[] {
  const out: { path: string; content: string }[] = [];
  const refused: string[] = [];
  for (const file of files) {
    const path = normalizeSkillFilePath(file.path);
    if (!path) refused.push(JSON.stringify(String(file.path)));
    else if (path !== 'SKILL.md') out.push({ path, content: file.content });
  }
  if (refused.length) throw new Error(translate('share:item.refusedPaths', { paths: refused.join(', ') }));
  return out;
}

/** "## Q" / "## Quorvik" sections, one per message. */
export function conversationCopyText(messages: { role?: string; text?: string }[]): string {
  return messages.map((m) => `${m.role === 'user' ? '## Q' : '## Quorvik'}\n\n${m.text ?? ''}`).join('\n\n');
}

const FRONT_MATTER = /^---\r?\n[^]*?\r?\n---\r?\n?/;

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/**
 * The record as a share to pass on: its poster rebuilt from the stored payload, with the record
 * itself as the existing share, so the dialog shows its link and creates nothing. Null for a kind
 * that has no poster.
 */
export function reshareOf(record: SharedRecord): LoadedShare | null {
  let source;
  try {
    source = sourceFromShared(record);
  } catch {
    return null;
  }
  return {
    ...source,
    existing: {
      id: record.id,
      title: str(record.title),
      ...(str(record.author_name) ? { author_name: str(record.author_name) } : {}),
      ...(typeof record.views === 'number' ? { views: record.views } : {}),
    },
  };
}

export function SharedItemPage({
  id,
  deps: given,
}: {
  id: string;
  /** What the page uses; the service client is always the caller's. */
  deps: Partial<SharedItemDeps> & Pick<SharedItemDeps, 'api'>;
}) {
  const { t } = useT();
  const source = useShellServices().workspaces;
  const services = useServices();
  const skills = services.skills.installed;
  const { boards } = services;
  const computer = useActiveComputer();
  const deps = useMemo(
    () => ({ ...defaultDeps(source, skills, computer, boards), ...given }),
    [given, source, skills, computer, boards],
  );
  const [state, setState] = useState<
    { kind: 'loading' } | { kind: 'failed'; missing: boolean } | { kind: 'ready'; record: SharedRecord; for: string }
  >({ kind: 'loading' });
  // The share whose view was reported: another share opened in the same page is reported too.
  const viewed = useRef<string | null>(null);

  useEffect(() => {
    let alive = true;
    setState({ kind: 'loading' });
    loadRecord(deps.api, id).then(
      (record) => {
        if (!alive) return;
        setState(record ? { kind: 'ready', record, for: id } : { kind: 'failed', missing: false });
      },
      (error: unknown) => {
        if (alive) setState({ kind: 'failed', missing: isApiError(error) && error.code === SHARE_MISSING_CODE });
      },
    );
    return () => {
      alive = false;
    };
  }, [deps.api, id]);

  const event = (name: 'view' | 'install' | 'copy') => {
    deps.api.shareEvent(id, name, deps.viewerId()).catch(() => undefined);
  };

  useEffect(() => {
    if (state.kind !== 'ready' || state.for !== id || viewed.current === id) return;
    viewed.current = id;
    event('view');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, id]);

  const back = (
    <button type="button" className="qv-btn qv-btn-ghost" data-testid="share-back" onClick={() => deps.navigate('/')}>
      {t('share:item.back')}
    </button>
  );

  if (state.kind === 'loading') {
    return (
      <main className="mx-auto flex max-w-3xl flex-col gap-4 p-6" data-testid="shared-item" data-state="loading">
        {back}
        <div className="qv-spinner" role="status" aria-label={t('share:item.loading')} />
      </main>
    );
  }
  if (state.kind === 'failed') {
    return (
      <main className="mx-auto flex max-w-3xl flex-col gap-4 p-6" data-testid="shared-item" data-state="failed">
        {back}
        <h1 className="text-xl font-semibold">{t('share:item.cantOpen')}</h1>
        <p className="text-sm text-[var(--qv-muted)]" role="alert">
          {state.missing ? t('share:item.deleted') : t('share:item.network')}
        </p>
      </main>
    );
  }

  const { record } = state;
  const author = str(record.author_name) || t('share:item.someone');
  const url = shareUrl(record.id || id);
  const payload = record.payload ?? {};
  const reshare = reshareOf({ ...record, id: record.id || id });
  return (
    <main
      className="mx-auto flex max-w-3xl flex-col gap-4 p-6"
      data-testid="shared-item"
      data-state="ready"
      data-kind={record.kind}
    >
      {back}
      <header className="flex flex-col gap-2">
        <span className="w-fit rounded-full border px-2 py-0.5 text-xs" data-testid="share-kind">
          {t(`share:kind.${record.kind}`, { defaultValue: record.kind })}
        </span>
        <h1 className="text-2xl font-semibold">{record.title}</h1>
        {record.summary && <p className="text-[var(--qv-muted)]">{record.summary}</p>}
        <div className="flex flex-wrap items-center gap-2 text-sm text-[var(--qv-muted)]">
          <span
            aria-hidden="true"
            className="flex h-6 w-6 items-center justify-center rounded-full bg-[var(--qv-surface-2)] text-xs"
          >
            {author.charAt(0).toUpperCase()}
          </span>
          <span data-testid="share-author">{t('share:item.sharedBy', { name: author })}</span>
          <span>· {t('share:item.views', { count: Number(record.views) || 0 })}</span>
          {record.is_owner && <span data-testid="share-owner">· {t('share:item.yours')}</span>}
        </div>
      </header>
      <section className="flex flex-col gap-3">
        {record.kind === 'skill' && <SkillBody payload={payload} deps={deps} onInstalled={() => event('install')} />}
        {record.kind === 'mcp' && <McpBody payload={payload} deps={deps} onAdded={() => event('install')} />}
        {record.kind === 'conversation' && (
          <ConversationBody payload={payload} deps={deps} onCopied={() => event('copy')} />
        )}
        {record.kind === 'achievement' && <AchievementBody payload={payload} deps={deps} />}
        {(record.kind === 'invite' || record.kind === 'agent') && (
          <div className="flex flex-col gap-2">
            <p>{t('share:item.inviteText', { name: author })}</p>
            <button
              type="button"
              className="qv-btn qv-btn-brand w-fit"
              onClick={() => deps.navigate('/settings', { tab: 'share' })}
            >
              {t('share:item.goShare')}
            </button>
          </div>
        )}
        {record.kind === 'board' && <BoardBody payload={payload} deps={deps} onInstalled={() => event('install')} />}
      </section>
      <footer className="flex gap-2 border-t pt-3">
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="share-open-web"
          onClick={() => void deps.openExternal(url).catch(() => undefined)}
        >
          {t('share:item.openWeb')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="share-copy-link"
          onClick={() =>
            void deps.copy(url).then((ok) => {
              if (ok) showToast('ok', t('share:item.linkCopied'));
            })
          }
        >
          {t('share:item.copyLink')}
        </button>
        {reshare && (
          <button
            type="button"
            className="qv-btn qv-btn-ghost"
            data-testid="share-reshare"
            onClick={() => deps.openShare(reshare)}
          >
            {t('share:item.reshare')}
          </button>
        )}
      </footer>
    </main>
  );
}

interface BodyProps {
  payload: Record<string, unknown>;
  deps: SharedItemDeps;
}

function SkillBody({ payload, deps, onInstalled }: BodyProps & { onInstalled(): void }) {
  const { t } = useT();
  const content = str(payload.content);
  const name = str(payload.name);
  const files = list<{ path?: unknown; content?: unknown }>(payload.files)
    .filter((f) => typeof f?.path === 'string')
    .map((f) => ({ path: String(f.path), content: str(f.content) }));
  const skillId = skillIdOfShare(content, name);
  const [installedId, setInstalledId] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [view, setView] = useState<'overview' | 'source'>('overview');
  const present = deps.installedSkills().includes(skillId) || installedId !== null;
  // A phone installs a skill only on the computer it controls, which keeps it.
  const phone = deps.phone() && !deps.shares().installsSkillsFromPhone;
  const enabled = !phone;

  const install = async () => {
    setAsking(false);
    setBusy(true);
    try {
      const id = await deps.installSkill(content, name, files);
      setInstalledId(id);
      onInstalled();
      showToast('ok', t('share:item.skillInstalled', { name: id }), {
        actions: [
          { label: t('share:item.viewSkill'), onClick: () => deps.navigate('/skills', { tab: 'mine', item: id }) },
        ],
      });
    } catch (error) {
      toastError(t('share:item.installFailed'), error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-3">
      {str(payload.when_to_use) && (
        <div className="rounded border p-3 text-sm">
          <div className="text-xs text-[var(--qv-muted)]">{t('share:poster.whenToUse')}</div>
          <p>{str(payload.when_to_use)}</p>
        </div>
      )}
      <div className="flex gap-1" role="tablist">
        {(['overview', 'source'] as const).map((v) => (
          <button
            key={v}
            type="button"
            role="tab"
            aria-selected={view === v}
            className="qv-btn qv-btn-ghost"
            data-testid={`share-skill-${v}`}
            onClick={() => setView(v)}
          >
            {t(`share:item.${v}`)}
          </button>
        ))}
      </div>
      {view === 'overview' ? (
        <div data-testid="share-skill-text">
          <Markdown>{content.replace(FRONT_MATTER, '')}</Markdown>
        </div>
      ) : (
        <pre className="overflow-auto rounded border p-3 text-xs whitespace-pre-wrap" data-testid="share-skill-text">
          {content}
        </pre>
      )}
      {files.length > 0 && (
        <p className="text-sm">{t('share:item.bundled', { names: files.map((f) => f.path).join(', ') })}</p>
      )}
      <div className="flex flex-col gap-1">
        <button
          type="button"
          className="qv-btn qv-btn-brand w-fit"
          data-testid="share-install-skill"
          disabled={!enabled || busy}
          onClick={() => (present ? setAsking(true) : void install())}
        >
          {present ? t('share:item.updateSkill') : t('share:item.installSkill')}
        </button>
        <p className="text-xs text-[var(--qv-muted)]">
          {phone ? t('share:item.phoneHint') : t('share:item.skillHint', { name: skillId })}
        </p>
      </div>
      {asking && (
        <ConfirmDialog
          title={t('share:item.overwriteTitle', { name: skillId })}
          description={t('share:item.overwriteText')}
          confirmLabel={t('share:item.updateSkill')}
          cancelLabel={t('share:item.cancel')}
          testId="share-overwrite"
          onConfirm={() => void install()}
          onClose={() => setAsking(false)}
        />
      )}
    </div>
  );
}

function McpBody({ payload, deps, onAdded }: BodyProps & { onAdded(): void }) {
  const { t } = useT();
  const transport = str(payload.transport);
  const url = str(payload.url);
  const args = list<unknown>(payload.args).map(String);
  const envKeys = list<unknown>(payload.env_keys).map(String);
  const headerKeys = list<unknown>(payload.header_keys).map(String);
  const tools = list<{ name?: unknown; description?: unknown }>(payload.tools).slice(0, 20);
  const http = /http/i.test(transport) || url !== '';
  const keys = [...envKeys, ...headerKeys];
  const add = () => {
    const prefill: McpPrefill = { envKeys, headerKeys };
    if (str(payload.name)) prefill.name = str(payload.name);
    if (str(payload.command)) prefill.command = str(payload.command);
    if (args.length) prefill.args = args;
    if (url) prefill.url = url;
    deps.mcpPrefill(prefill);
    onAdded();
    deps.navigate('/mcp', { edit: 'new' });
  };
  return (
    <div className="flex flex-col gap-3">
      <div className="text-sm" data-testid="share-mcp-launch">
        <div className="text-xs text-[var(--qv-muted)]">{http ? t('share:item.url') : t('share:item.launch')}</div>
        <code>{http ? url : [str(payload.command), ...args].join(' ')}</code>
      </div>
      {keys.length > 0 && (
        <p className="rounded border border-[var(--qv-warning)] p-2 text-sm" role="note" data-testid="share-mcp-keys">
          {t('share:item.needsKeys', { keys: keys.join(', ') })}
        </p>
      )}
      {tools.length > 0 && (
        <ul className="flex flex-col gap-1 text-sm">
          {tools.map((tool, i) => (
            <li key={i}>
              <strong>{str(tool.name)}</strong> {str(tool.description)}
            </li>
          ))}
        </ul>
      )}
      <button type="button" className="qv-btn qv-btn-brand w-fit" data-testid="share-add-mcp" onClick={add}>
        {t('share:item.addMcp')}
      </button>
      <p className="text-xs text-[var(--qv-muted)]">{t('share:item.addMcpHint')}</p>
    </div>
  );
}

function ConversationBody({ payload, deps, onCopied }: BodyProps & { onCopied(): void }) {
  const { t } = useT();
  const messages = list<{ role?: string; text?: string; tools?: unknown }>(payload.messages);
  const [copied, setCopied] = useState(false);
  const copyAll = async () => {
    if (!(await deps.copy(conversationCopyText(messages)))) return;
    setCopied(true);
    onCopied();
    setTimeout(() => setCopied(false), 1500);
  };
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        {str(payload.model) && <span className="rounded-full border px-2 py-0.5 text-xs">{str(payload.model)}</span>}
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="share-copy-all"
          onClick={() => void copyAll()}
        >
          {copied ? '✓ ' : ''}
          {t('share:item.copyAll')}
        </button>
      </div>
      {messages.map((m, i) =>
        m.role === 'user' ? (
          <p key={i} className="self-end rounded-lg bg-[var(--qv-surface-2)] px-3 py-2 whitespace-pre-wrap">
            {m.text}
          </p>
        ) : (
          <div key={i} className="flex flex-col gap-1">
            <Markdown>{m.text ?? ''}</Markdown>
            {list<unknown>(m.tools).length > 0 && (
              <p className="text-xs text-[var(--qv-muted)]">
                {t('share:item.usedTools', { names: list<unknown>(m.tools).map(String).join(', ') })}
              </p>
            )}
          </div>
        ),
      )}
    </div>
  );
}

function AchievementBody({ payload, deps }: BodyProps) {
  const { t } = useT();
  const level = (payload.level ?? {}) as { level?: unknown; name?: unknown };
  const metrics = list<{ label?: unknown; value?: unknown; unit?: unknown }>(payload.metrics);
  const badges = list<{ label?: unknown }>(payload.badges);
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-3">
        <span className="rounded-lg border px-2 py-1 font-semibold">LV {String(level.level ?? '')}</span>
        <span>{str(level.name)}</span>
        <span className="text-sm text-[var(--qv-muted)]">{str(payload.period_label)}</span>
      </div>
      <dl className="grid grid-cols-2 gap-2 text-sm">
        {metrics.map((m, i) => (
          <div key={i}>
            <dt className="text-[var(--qv-muted)]">{str(m.label)}</dt>
            <dd>
              {String(m.value ?? '')} {str(m.unit)}
            </dd>
          </div>
        ))}
      </dl>
      {badges.length > 0 && <p className="text-sm">{badges.map((b) => `✦ ${str(b.label)}`).join('  ')}</p>}
      <button
        type="button"
        className="qv-btn qv-btn-brand w-fit"
        onClick={() => deps.navigate('/settings', { tab: 'usage' })}
      >
        {t('share:item.seeStats')}
      </button>
    </div>
  );
}

/** The files a shared board installs: board.json first, then the bundled files, as UTF-8 bytes. */
export function sharedBoardFiles(payload: Record<string, unknown>): SharedBoardFiles {
  const encoder = new TextEncoder();
  const files: SharedBoardFiles = { 'board.json': encoder.encode(str(payload.board)) };
  for (const f of list<{ path?: unknown; content?: unknown }>(payload.files)) {
    if (typeof f?.path === 'string' && f.path) files[f.path] = encoder.encode(str(f.content));
  }
  return files;
}

function BoardBody({ payload, deps, onInstalled }: BodyProps & { onInstalled(): void }) {
  const { t } = useT();
  const workspaces = deps.workspaces.list().filter((w) => !w.archived);
  const currentId = deps.workspaces.currentId();
  const [target, setTarget] = useState(() => workspaces.find((w) => w.id === currentId)?.id ?? workspaces[0]?.id ?? '');
  const [installedKey, setInstalledKey] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const commands = list<{
    kind?: unknown;
    id?: unknown;
    title?: unknown;
    command?: unknown;
    refresh?: unknown;
    schedule?: unknown;
    danger?: unknown;
  }>(payload.commands);
  const extra = list<{ path?: unknown }>(payload.files)
    .map((f) => (typeof f?.path === 'string' ? f.path : ''))
    .filter(Boolean);
  const installer = deps.boards;
  const phone = deps.phone();
  const chosen = workspaces.find((w) => w.id === target);
  const enabled = deps.canRunShell() && deps.shares().installsBoards && !!chosen;

  const install = async () => {
    if (!chosen) return;
    setBusy(true);
    try {
      const key = await installer.install(chosen.id, str(payload.name), sharedBoardFiles(payload));
      if (!key) throw new Error(t('boards:import.failed', { defaultValue: 'The board could not be installed' }));
      setInstalledKey(key);
      onInstalled();
      if (chosen.id !== currentId) await deps.workspaces.switchTo(chosen.id);
      deps.navigate('/chat/new');
      installer.openPane(chosen.id, key);
      installer.openReview(chosen.id, key);
    } catch (error) {
      toastError(t('boards:import.failed', { defaultValue: 'The board could not be installed' }), error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-3">
      {str(payload.description) && <p>{str(payload.description)}</p>}
      <h2 className="text-sm font-semibold">{t('share:item.commands', { count: commands.length })}</h2>
      <ul className="flex flex-col gap-2 text-sm" data-testid="share-board-commands">
        {commands.map((c, i) => (
          <li key={i} className="rounded border p-2">
            <div className="flex flex-wrap gap-2">
              <strong>{str(c.title) || str(c.id)}</strong>
              {str(c.refresh) && <span className="rounded border px-1 text-xs">{str(c.refresh)}</span>}
              {str(c.schedule) && <span className="rounded border px-1 text-xs">{str(c.schedule)}</span>}
              {c.danger === true && <span className="rounded border px-1 text-xs">{t('share:item.confirms')}</span>}
            </div>
            <code className="text-xs">{str(c.command)}</code>
          </li>
        ))}
      </ul>
      <p className="text-sm">{t('share:item.bundled', { names: ['board.json', ...extra].join(', ') })}</p>
      {workspaces.length > 1 && !installedKey && (
        <label className="flex flex-col gap-1 text-sm">
          {t('share:item.workspaceToInstall')}
          <select
            className="qv-input"
            data-testid="share-board-workspace"
            value={target}
            onChange={(e) => setTarget(e.target.value)}
          >
            {workspaces.map((w) => (
              <option key={w.id} value={w.id}>
                {w.name ?? w.roots[0]?.path ?? w.id}
              </option>
            ))}
          </select>
        </label>
      )}
      {installedKey && installer && chosen ? (
        <button
          type="button"
          className="qv-btn qv-btn-brand w-fit"
          onClick={() => installer.openPane(chosen.id, installedKey)}
        >
          {t('share:item.openBoard')}
        </button>
      ) : (
        <button
          type="button"
          className="qv-btn qv-btn-brand w-fit"
          data-testid="share-install-board"
          disabled={!enabled || busy}
          onClick={() => void install()}
        >
          {workspaces.length === 1 && chosen
            ? t('share:item.installTo', { workspace: chosen.name ?? chosen.roots[0]?.path ?? chosen.id })
            : t('share:item.installBoard')}
        </button>
      )}
      <p className="text-xs text-[var(--qv-muted)]">{phone ? t('share:item.phoneHint') : t('share:item.boardHint')}</p>
    </div>
  );
}
