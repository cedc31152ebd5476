/** The panes inside a tool card's body and its details sheet. */
import { Folder } from 'lucide-react';
import { Suspense, useState, type CSSProperties } from 'react';
import { useRouter } from '@tanstack/react-router';
import type {
  DirToolMeta,
  FileToolMeta,
  ImageToolMeta,
  MachineToolMeta,
  ShellToolMeta,
  SubagentToolMeta,
  ToolCallMeta,
  WebSource,
} from '../../agent/turn';
import { getCapabilities } from '../../core/host/nativeHost';
import { openPathWithDefault, revealItemInDir, writeClipboardText } from '../../core/shell';
import { formatDuration, tv, useViewT } from '../i18n';
import { toastError } from '../../core/toast';
import { Markdown } from '../markdown/Markdown';
import { SourceFavicon, openExternal, sourceHost } from '../markdown/Citations';
import { openFileLink } from '../files/FileLinkCard';
import { useMarkdownEnv } from '../markdown/MarkdownContext';
import { useServices } from '../services/ServicesProvider';
import { isAbsoluteFilePath } from '../files/fileLinks';
import {
  exitCodeText,
  parseAnsi,
  phaseText,
  stripAnsi,
  type AnsiRun,
  type DetailLink,
  type DetailRow,
} from './toolDetail';
import { todoItemsOf } from './todoProgress';
import { subagentTranscriptOf } from './subagentTranscript';
import { toolTitle as toolTitleOf } from '../../agent/inspect/toolTitle';
import { useTranscriptSheet } from './transcriptSheetContext';

export function CopyButton({ text, label }: { text: string; label?: string }) {
  const t = useViewT();
  const [state, setState] = useState<'idle' | 'ok' | 'fail'>('idle');
  return (
    <button
      type="button"
      className="qv-copy"
      data-copy-state={state}
      onClick={(event) => {
        event.stopPropagation();
        writeClipboardText(text).then(
          () => setState('ok'),
          () => setState('fail'),
        );
        setTimeout(() => setState('idle'), 2000);
      }}
    >
      {state === 'ok' ? t('copy.copied') : state === 'fail' ? t('copy.failed') : (label ?? t('copy.copy'))}
    </button>
  );
}

function runStyle(run: AnsiRun): CSSProperties {
  const colour = (name: string) => (name.startsWith('#') ? name : `var(--term-${name})`);
  const decoration = [run.style.underline ? 'underline' : '', run.style.strike ? 'line-through' : '']
    .filter(Boolean)
    .join(' ');
  return {
    ...(run.style.fg ? { color: colour(run.style.fg) } : {}),
    ...(run.style.bg ? { backgroundColor: colour(run.style.bg) } : {}),
    ...(run.style.bold ? { fontWeight: 600 } : {}),
    ...(run.style.dim ? { opacity: 0.65 } : {}),
    ...(run.style.italic ? { fontStyle: 'italic' } : {}),
    ...(decoration ? { textDecoration: decoration } : {}),
  };
}

export function AnsiText({ text }: { text: string }) {
  return (
    <>
      {parseAnsi(text).map((run, i) =>
        Object.keys(run.style).length ? (
          <span key={i} style={runStyle(run)} data-ansi={JSON.stringify(run.style)}>
            {run.text}
          </span>
        ) : (
          <span key={i}>{run.text}</span>
        ),
      )}
    </>
  );
}

export function InputBlock({
  label,
  text,
  truncated,
}: {
  label: string;
  text: string;
  truncated?: boolean | undefined;
}) {
  const t = useViewT();
  return (
    <div className="qv-input-block" data-testid="tool-input">
      <div className="qv-pane-head">
        <span>{label}</span>
        <CopyButton text={text} label={truncated ? t('copy.truncated') : t('copy.copy')} />
      </div>
      <pre className="qv-mono qv-block">{text}</pre>
      {truncated ? <div className="qv-muted">{t('input.truncatedNote')}</div> : null}
    </div>
  );
}

export function KeyValueRows({ rows, testId }: { rows: DetailRow[]; testId?: string }) {
  if (!rows.length) return null;
  return (
    <dl className="qv-kv" data-testid={testId}>
      {rows.map((row) => (
        <div key={row.key} className="qv-kv-row" data-key={row.key}>
          <dt>{row.label}</dt>
          <dd className={row.mono ? 'qv-mono' : 'qv-tabular'}>{row.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function RawJsonToggle({ label, value }: { label: string; value: unknown }) {
  const [open, setOpen] = useState(false);
  const text = JSON.stringify(value, null, 2);
  return (
    <div className="qv-raw-json">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {label}
      </button>
      {open ? (
        <div>
          <CopyButton text={text} />
          <pre className="qv-mono qv-block" style={{ maxHeight: '18rem', overflow: 'auto' }}>
            {text}
          </pre>
        </div>
      ) : null}
    </div>
  );
}

export function ShellOutputPane({
  meta,
  stdoutLimit,
  stderrLimit,
  maxH,
}: {
  meta: ShellToolMeta;
  stdoutLimit?: number;
  stderrLimit?: number;
  maxH?: string;
}) {
  const stdout = meta.stdout ?? '';
  const stderr = meta.stderr ?? '';
  const hasExit = meta.exitCode !== undefined;
  if (!stdout.trim() && !stderr.trim() && !hasExit) return null;
  const cut = (text: string, limit?: number) =>
    limit !== undefined && text.length > limit ? text.slice(0, limit) : text;
  const warn = meta.phase === 'exit_nonzero';
  return (
    <div className="qv-shell-pane" data-testid="shell-output">
      {stdout.trim() ? (
        <div className="qv-term" data-testid="shell-stdout">
          <div className="qv-pane-head">
            <span>stdout</span>
            <CopyButton text={stripAnsi(stdout)} />
          </div>
          <pre className="qv-mono qv-block" style={maxH ? { maxHeight: maxH, overflow: 'auto' } : undefined}>
            <AnsiText text={cut(stdout, stdoutLimit)} />
          </pre>
        </div>
      ) : null}
      {stderr.trim() ? (
        <div className="qv-term qv-term-err" data-testid="shell-stderr">
          <div className="qv-pane-head">stderr</div>
          <pre
            className="qv-mono qv-block"
            style={{ maxHeight: maxH ?? '8rem', overflow: 'auto', color: 'var(--term-red)' }}
          >
            <AnsiText text={cut(stderr, stderrLimit)} />
          </pre>
        </div>
      ) : null}
      {hasExit ? (
        <div className={warn ? 'qv-warn' : 'qv-muted'} data-testid="shell-exit">
          {exitCodeText(meta.exitCode)}
          {meta.durationMs !== undefined ? ` · ${formatDuration(meta.durationMs)}` : ''}
        </div>
      ) : null}
    </div>
  );
}

export function ShellEnvPane({ meta, workspaceName }: { meta: ShellToolMeta; workspaceName?: string | undefined }) {
  const t = useViewT();
  const { phase, venvPath, shell, cwd, sandboxed, risk } = meta;
  if (phase === undefined && venvPath === undefined && shell === undefined && !workspaceName && sandboxed === undefined)
    return null;
  return (
    <div className="qv-shell-env qv-muted" data-testid="shell-env">
      {phase !== undefined ? <div>{t('shellEnv.step', { phase: phaseText(phase) })}</div> : null}
      {venvPath !== undefined ? <div>venv: {venvPath}</div> : null}
      {shell !== undefined ? <div>{`shell: ${shell} · cwd: ${cwd || '.'}`}</div> : null}
      {workspaceName ? <div>{t('shellEnv.workspace', { name: workspaceName })}</div> : null}
      {sandboxed !== undefined ? (
        <div>
          {/* Only a platform that enforces a sandbox has one to be inside or to leave. */}
          {!getCapabilities().shellSandboxEnforced
            ? t('shellEnv.noSandbox')
            : sandboxed === true
              ? t('shellEnv.sandboxed')
              : risk === 'escalated' || risk === 'critical'
                ? t('shellEnv.approvedOut')
                : t('shellEnv.noSandbox')}
        </div>
      ) : null}
    </div>
  );
}

export function FileResultPane({
  meta,
  workspaceName,
  maxH,
  hidePreview,
  compact,
}: {
  meta: FileToolMeta;
  workspaceName?: string | undefined;
  maxH?: string;
  hidePreview?: boolean;
  compact?: boolean;
}) {
  const t = useViewT();
  const preview = meta.preview ?? '';
  const path = meta.relPath || meta.path || meta.filename || '';
  const full = meta.absPath ?? path;
  const block =
    !hidePreview && preview ? (
      <pre
        className="qv-mono qv-block"
        data-testid="file-preview"
        style={maxH ? { maxHeight: maxH, overflow: 'auto' } : undefined}
      >
        {preview}
      </pre>
    ) : null;
  if (compact && block) return block;
  const facts = [
    meta.chars !== undefined ? t('file.chars', { chars: meta.chars.toLocaleString() }) : '',
    meta.bytes !== undefined ? t('file.bytes', { bytes: meta.bytes.toLocaleString() }) : '',
    workspaceName ? t('file.workspace', { name: workspaceName }) : '',
    meta.truncated === true ? t('file.truncated') : '',
  ].filter(Boolean);
  return (
    <div className="qv-file-pane" data-testid="file-pane">
      {block}
      {path ? (
        <div className="qv-mono" title={full}>
          {path}
        </div>
      ) : null}
      {facts.length ? <div className="qv-muted">{facts.join(' · ')}</div> : null}
      {meta.diagnosticsText ? (
        <div data-testid="file-diagnostics">
          <div className="qv-pane-head">
            {t('file.diagnostics', {
              count: meta.diagnosticsCount ?? meta.diagnosticsText.split('\n').length,
              server: meta.diagnosticsServer ?? '',
            })}
          </div>
          <pre className="qv-mono qv-block">{meta.diagnosticsText}</pre>
        </div>
      ) : null}
    </div>
  );
}

export function DirListPane({ meta, limit }: { meta: DirToolMeta; limit?: number }) {
  const t = useViewT();
  const entries = (meta.entries ?? []) as { name?: unknown; is_dir?: unknown }[];
  const shown = limit !== undefined ? entries.slice(0, limit) : entries;
  const total = meta.total ?? entries.length;
  const parts = [
    t('dir.total', { count: total }),
    meta.dirCount !== undefined ? t('dir.folders', { count: meta.dirCount }) : '',
    shown.length < total ? t('dir.showing', { count: shown.length }) : '',
  ].filter(Boolean);
  return (
    <div className="qv-dir-pane" data-testid="dir-pane">
      {entries.length ? (
        <ul className="qv-dir-list">
          {shown.map((entry, i) => (
            <li key={i} className="qv-mono" data-dir={entry.is_dir === true ? '' : undefined}>
              {entry.is_dir === true ? <Folder size={12} aria-hidden /> : null} {String(entry.name ?? '')}
            </li>
          ))}
        </ul>
      ) : (
        <div className="qv-muted">{t('dir.empty')}</div>
      )}
      <div className="qv-muted" data-testid="dir-summary">
        {parts.join(' · ')}
      </div>
      <div className="qv-mono qv-muted">{meta.path || '.'}</div>
    </div>
  );
}

export function SourceListPane({ sources }: { sources: WebSource[] }) {
  return (
    <ul className="qv-source-list" data-testid="source-list">
      {sources.map((source) => (
        <li key={source.index}>
          <button type="button" onClick={() => openExternal(source.url)}>
            <SourceFavicon url={source.url} /> <span>{source.title || source.url}</span>{' '}
            <span className="qv-muted">{sourceHost(source.url)}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

export function UrlPane({ url, meta }: { url: string; meta: ToolCallMeta }) {
  const t = useViewT();
  return (
    <div className="qv-url-pane">
      <a
        href={url}
        onClick={(event) => {
          event.preventDefault();
          openExternal(url);
        }}
      >
        {url}
      </a>
      {meta.chars !== undefined ? <span className="qv-muted"> {t('url.fetched', { count: meta.chars })}</span> : null}
    </div>
  );
}

const TODO_MARK: Record<string, string> = { completed: '✓', in_progress: '●', cancelled: '×', pending: '○' };

export function TodoListPane({ meta, changed }: { meta: ToolCallMeta; changed?: Set<string> }) {
  const items = todoItemsOf({ id: '', name: 'todo_write', args: {}, status: 'done', step: 0, meta });
  return (
    <ul className="qv-todo-list" data-testid="todo-list">
      {items.map((item) => (
        <li key={item.id} data-status={item.status} data-changed={changed?.has(item.id) ? '' : undefined}>
          <span className={`qv-todo-mark qv-todo-${item.status}`}>{TODO_MARK[item.status]}</span>{' '}
          <span
            style={
              item.status === 'completed' || item.status === 'cancelled'
                ? { textDecoration: 'line-through' }
                : undefined
            }
          >
            {item.content}
          </span>
        </li>
      ))}
    </ul>
  );
}

export function MachinePane({ meta }: { meta: MachineToolMeta }) {
  const line = [meta.os, meta.arch, meta.shell].filter(Boolean).join(' · ');
  const tools = (meta.tools ?? []).map(String).join(' · ');
  return (
    <div className="qv-machine-pane">
      <div>{line}</div>
      {meta.workspace !== undefined ? <div className="qv-mono">{meta.workspace}</div> : null}
      {tools ? <div className="qv-muted">{tools}</div> : null}
    </div>
  );
}

export function ResultText({ text, markdown }: { text: string; markdown: boolean }) {
  if (markdown)
    return (
      <Markdown complete className="qv-caption">
        {text}
      </Markdown>
    );
  return (
    <pre className="qv-result-text qv-block" data-testid="tool-result-text">
      {text}
    </pre>
  );
}

export function DetailLinks({ links, extra }: { links: DetailLink[]; extra?: React.ReactNode }) {
  const env = useMarkdownEnv();
  const { computer } = useServices();
  const navigate = useNavigateSafe();
  const shown = links.filter((link) => link.kind !== 'view' || !!env.workspacePath || isAbsoluteFilePath(link.path));
  if (!shown.length && !extra) return null;
  const act = (link: DetailLink) => {
    const done = (p: Promise<unknown>) =>
      void p.catch((error: unknown) => toastError(tv('files.openFailed'), error, 'file-link'));
    switch (link.kind) {
      case 'view':
        return done(
          openFileLink(computer, {
            workspacePath: env.workspacePath ?? '',
            path: link.path,
            ...(env.roots ? { roots: env.roots } : {}),
          }),
        );
      case 'open-path':
        return done(openPathWithDefault(link.path));
      case 'reveal':
        return done(revealItemInDir(link.path));
      case 'external':
        return openExternal(link.url);
      case 'tasks':
        return navigate?.('/tasks');
      case 'session':
        return navigate?.(`/chat/${encodeURIComponent(link.sessionId)}`);
    }
  };
  return (
    <div className="qv-detail-links" data-testid="tool-links">
      {shown.map((link, i) => (
        <button key={i} type="button" className="qv-link-button" data-link-kind={link.kind} onClick={() => act(link)}>
          {link.label}
        </button>
      ))}
      {extra}
    </div>
  );
}

/** Navigation when a router is mounted; the view also renders outside one (tests, transcripts). */
function useNavigateSafe(): ((to: string) => void) | undefined {
  const router = useRouter({ warn: false }) as { navigate?: (opts: { to: string }) => Promise<void> } | undefined;
  return router?.navigate ? (to) => void router.navigate!({ to }) : undefined;
}

/** A key shown once at creation: masked until asked, copyable in full. */
export function SecretPane({ secret, prefix = 'sk-' }: { secret: string; prefix?: string }) {
  const t = useViewT();
  const [shown, setShown] = useState(false);
  const masked = secret.startsWith(prefix) ? `${prefix}…${secret.slice(-4)}` : `…${secret.slice(-4)}`;
  return (
    <div className="qv-secret-pane" data-testid="secret-pane">
      <code className="qv-mono" data-testid="secret-value">
        {shown ? secret : masked}
      </code>
      <CopyButton text={secret} label={t('secret.copy')} />
      <button type="button" onClick={() => setShown(!shown)}>
        {shown ? t('secret.hide') : t('secret.show')}
      </button>
      <div className="qv-warn">{t('secret.once')}</div>
    </div>
  );
}

export function ImageResultPane({ meta }: { meta: ImageToolMeta }) {
  const t = useViewT();
  const thumb = meta.thumbnail ?? '';
  const path = meta.relPath || meta.path || meta.absPath;
  const facts = [
    meta.size ?? '',
    meta.bytes !== undefined ? t('file.bytes', { bytes: meta.bytes.toLocaleString() }) : '',
    meta.model ?? '',
  ].filter(Boolean);
  return (
    <div className="qv-image-pane">
      {thumb && /^data:image\//.test(thumb) ? (
        <img src={thumb} alt={meta.filename ?? t('image.alt')} style={{ maxHeight: '24rem', maxWidth: '100%' }} />
      ) : (
        <div className="qv-muted">{t('image.noPreview')}</div>
      )}
      {path ? <div className="qv-mono">{path}</div> : null}
      {facts.length ? <div className="qv-muted">{facts.join(' · ')}</div> : null}
    </div>
  );
}

interface SubStep {
  name?: string;
  arg?: string;
  ms?: number;
  status?: string;
  result?: string;
}

/** "View full transcript", in the sheet the turn view provides. */
export function TranscriptButton({
  meta,
  running,
  testId = 'subrun-transcript',
}: {
  meta: SubagentToolMeta;
  running: boolean;
  testId?: string;
}) {
  const t = useViewT();
  const [open, setOpen] = useState(false);
  const TranscriptSheet = useTranscriptSheet();
  const transcript = subagentTranscriptOf(meta);
  if (!transcript || !TranscriptSheet) return null;
  return (
    <>
      <button type="button" className="qv-link" data-testid={testId} onClick={() => setOpen(true)}>
        {t('transcript.open')}
      </button>
      {open ? (
        <Suspense fallback={null}>
          <TranscriptSheet open={open} onOpenChange={setOpen} transcript={transcript} meta={meta} running={running} />
        </Suspense>
      ) : null}
    </>
  );
}

/** The steps a subagent took, the last 40 of them, and its background state. */
export function SubRunCard({ meta, running }: { meta: SubagentToolMeta; running: boolean }) {
  const t = useViewT();
  const steps = (meta.subRun ?? []) as SubStep[];
  const omitted = meta.subRunOmitted ?? 0;
  const background = meta.background;
  if (!steps.length && !meta.subTranscript && !background) return null;
  const shown = steps.slice(-40);
  const earlier = steps.length - shown.length + omitted;
  return (
    <div className="qv-subrun" data-testid="subrun">
      <TranscriptButton meta={meta} running={running} />
      {background ? (
        <div
          data-testid="subrun-background"
          className={background === 'running' ? '' : background === 'done' ? 'qv-muted' : 'qv-danger'}
        >
          {t(background === 'running' ? 'subrun.running' : background === 'done' ? 'subrun.done' : 'subrun.failed')}{' '}
          {meta.subagentId !== undefined ? <span className="qv-mono">{meta.subagentId}</span> : null}
        </div>
      ) : null}
      {background === 'done' && meta.backgroundReport !== undefined ? (
        <div className="qv-clamp-3">{meta.backgroundReport}</div>
      ) : null}
      <div className="qv-pane-head">{t('subrun.heading', { count: steps.length + omitted })}</div>
      {earlier > 0 ? (
        <div className="qv-muted" data-testid="subrun-earlier">
          {t('subrun.earlier', { count: earlier })}
        </div>
      ) : null}
      <ol className="qv-subrun-steps">
        {shown.map((step, i) => (
          <li key={i} data-status={step.status}>
            <span
              className={`qv-dot ${step.status === 'failed' ? 'qv-danger' : step.status === 'running' && running ? 'qv-shimmer' : 'qv-ok'}`}
            >
              ●
            </span>{' '}
            {step.name ? toolTitleOf(step.name) : ''} {step.arg ? <span className="qv-mono">{step.arg}</span> : null}
            {typeof step.ms === 'number' ? <span className="qv-muted"> {formatDuration(step.ms)}</span> : null}
            {step.result ? (
              <div className={step.status === 'failed' ? 'qv-danger' : 'qv-muted'}>↳ {step.result}</div>
            ) : null}
          </li>
        ))}
      </ol>
    </div>
  );
}
