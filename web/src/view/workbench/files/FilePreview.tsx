/** The body of the file viewer: a preview chosen by the file's type. */
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { ComputerBridge } from '../../../core/bridge/bridge';
import { openUrl } from '../../../core/shell/plugins/opener';
import { fileKind, formatFileSize, highlightLanguage, looksBinary, richPreviewOf } from '../../../preview/fileKinds';
import { createPreviewFrame, listenToPreviewFrame } from '../../../preview/frames';
import { dropPreviewDoc, putPreviewDoc } from '../../../preview/previewDocs';
import { makeOpenThrottle } from '../../../preview/stageHost';
import { defaultFileView, filesStore, openFileKey, type OpenFile } from '../../files/filesStore';
import { useViewT } from '../../i18n';
import type { NativeInvoker } from '../../../core/host/callNative';
import { useActiveComputer, useComputerBridge } from '../../services/ServicesProvider';
import { Markdown } from '../../markdown/Markdown';
import { parseCsv } from './csvTable';
import { absolutePathOf, openWithSystem } from './fileActions';
import { copyViewerImage, loadViewerImage, savesWithDialog, saveViewerImage } from './viewerActions';
import { confinedResourceReader, HTML_READ_MAX, htmlPreviewDocId, inlineHtml, RESOURCE_READ_MAX } from './htmlInline';

export const SOURCE_READ_MAX = 1_000_000;
export const FRAME_READY_MS = 2500;
export const OPEN_GAP_MS = 800;
export const FRAME_ERRORS_MAX = 20;

type Load<T> = { state: 'loading' } | { state: 'ok'; value: T } | { state: 'error'; message: string };

/** Runs `read` for the current inputs; a result that arrives after they changed is dropped. */
function useRead<T>(read: () => Promise<T>, deps: unknown[]): Load<T> {
  const [load, setLoad] = useState<Load<T>>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    read().then(
      (value) => live && setLoad({ state: 'ok', value }),
      (error: unknown) => live && setLoad({ state: 'error', message: error instanceof Error ? error.message : '' }),
    );
    return () => {
      live = false;
    };
    // The caller names what the read depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return load;
}

function Notice({ message, absPath }: { message: string; absPath: string }) {
  const t = useViewT();
  const computer = useActiveComputer();
  const { files } = computer;
  return (
    <div className="flex flex-col items-center gap-3 p-6 text-center text-sm" data-testid="file-notice">
      <p>
        <span aria-hidden>⚠ </span>
        {message}
      </p>
      <button type="button" className="qv-btn" onClick={() => openWithSystem(computer, absPath)}>
        {t(files.opensWithLocalApps ? 'fileView.openSystem' : 'fileView.openOnDevice')}
      </button>
    </div>
  );
}

const readText = (bridge: ComputerBridge, file: OpenFile, max: number) =>
  bridge
    .workspaceReadText(file.workspacePath, file.path, max)
    .then((answer) => (typeof answer === 'string' ? answer : ((answer as { text?: string })?.text ?? '')));

/** A fence longer than any backtick run in the text, so the text cannot close it. */
export function codeFence(text: string): string {
  const longest = Math.max(0, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  return '`'.repeat(Math.max(3, longest + 1));
}

function SourceView({ file, absPath }: { file: OpenFile; absPath: string }) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const load = useRead(() => readText(bridge, file, SOURCE_READ_MAX), [file.workspacePath, file.path]);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (load.state !== 'ok' || !file.line) return;
    const timer = setTimeout(() => {
      const lines = box.current?.querySelectorAll('pre code .line, pre code > span');
      lines?.[file.line! - 1]?.scrollIntoView({ block: 'center' });
    }, 60);
    return () => clearTimeout(timer);
  }, [load, file.line]);
  if (load.state === 'loading') return null;
  if (load.state === 'error') return <Notice message={load.message || t('fileView.readFailed')} absPath={absPath} />;
  if (!load.value.trim()) return <p className="p-4 text-sm text-[var(--qv-muted)]">{t('fileView.emptyFile')}</p>;
  if (looksBinary(load.value)) return <Notice message={t('fileView.binary')} absPath={absPath} />;
  const fence = codeFence(load.value);
  const lang = highlightLanguage(file.path) ?? '';
  return (
    <div ref={box} className="qv-source-view p-2 text-xs" data-testid="source-view">
      <Markdown complete>{`${fence}${lang}\n${load.value}\n${fence}`}</Markdown>
    </div>
  );
}

function CsvView({ file, absPath }: { file: OpenFile; absPath: string }) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const load = useRead(() => readText(bridge, file, RESOURCE_READ_MAX), [file.workspacePath, file.path]);
  const table = useMemo(() => (load.state === 'ok' ? parseCsv(load.value, file.path) : null), [load, file.path]);
  if (load.state === 'error') return <Notice message={load.message || t('fileView.readFailed')} absPath={absPath} />;
  if (!table) return null;
  return (
    <div className="min-h-0 overflow-auto" data-testid="csv-preview">
      {table.truncated && (
        <p className="px-3 py-1 text-xs text-[var(--qv-muted)]">{t('fileView.csvRows', { count: 1000 })}</p>
      )}
      <table className="qv-csv-table border-collapse text-xs">
        <thead>
          <tr>
            <th className="px-2 text-[var(--qv-muted)]">#</th>
            {table.header.map((cell, i) => (
              <th key={i} title={cell} className="max-w-[240px] truncate border border-[var(--qv-border)] px-2">
                {cell}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {table.rows.map((row, r) => (
            <tr key={r}>
              <td className="px-2 text-right text-[var(--qv-muted)]">{r + 1}</td>
              {row.map((cell, i) => (
                <td key={i} title={cell} className="max-w-[240px] truncate border border-[var(--qv-border)] px-2">
                  {cell}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function MarkdownView({ file, absPath }: { file: OpenFile; absPath: string }) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const load = useRead(() => readText(bridge, file, RESOURCE_READ_MAX), [file.workspacePath, file.path]);
  if (load.state === 'loading') return null;
  if (load.state === 'error') return <Notice message={load.message || t('fileView.readFailed')} absPath={absPath} />;
  if (!load.value.trim()) return <p className="p-4 text-sm text-[var(--qv-muted)]">{t('fileView.emptyFile')}</p>;
  return (
    <div className="qv-markdown-preview p-4">
      <Markdown complete>{load.value}</Markdown>
    </div>
  );
}

function ImageView({ file, absPath }: { file: OpenFile; absPath: string }) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const load = useRead(async () => {
    const image = await loadViewerImage(bridge, file);
    return { ...image, url: URL.createObjectURL(image.blob) };
  }, [file.workspacePath, file.path]);
  const [dims, setDims] = useState<{ w: number; h: number } | null>(null);
  const [broken, setBroken] = useState(false);
  const [actual, setActual] = useState(false);
  useEffect(
    () => () => {
      if (load.state === 'ok') URL.revokeObjectURL(load.value.url);
    },
    [load],
  );
  if (load.state === 'loading') return null;
  if (load.state === 'error') return <Notice message={load.message || t('fileView.imageFailed')} absPath={absPath} />;
  if (broken) return <Notice message={t('fileView.imageUndecodable')} absPath={absPath} />;
  const image = load.value;
  const name = file.path.split('/').pop() || file.path;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="image-view" data-fit={actual ? 'actual' : 'window'}>
      <div className={`min-h-0 flex-1 p-3 ${actual ? 'overflow-auto' : 'flex items-center justify-center'}`}>
        <img
          src={image.url}
          alt={file.path}
          className={actual ? 'max-w-none' : 'max-h-full max-w-full object-contain'}
          onLoad={(e) => setDims({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
          onError={() => setBroken(true)}
        />
      </div>
      {dims && (
        <div className="flex shrink-0 items-center gap-2 px-3 py-1 text-xs text-[var(--qv-muted)]">
          <span data-testid="image-meta">
            {dims.w} × {dims.h}
            {image.size > 0 && ` · ${formatFileSize(image.size)}`}
          </span>
          {image.compressed && (
            <span className="qv-chip" title={t('fileView.compressedHint')}>
              {t('fileView.compressed')}
            </span>
          )}
          <span className="flex-1" />
          <button
            type="button"
            className="qv-link-button"
            data-testid="image-save"
            onClick={() => void saveViewerImage(image.blob, name)}
          >
            {t(savesWithDialog() ? 'fileView.saveAs' : 'fileView.saveImage')}
          </button>
          <button
            type="button"
            className="qv-link-button"
            data-testid="image-copy"
            onClick={() => void copyViewerImage(image.blob)}
          >
            {t('fileView.copyImage')}
          </button>
          <button
            type="button"
            className="qv-link-button"
            data-testid="image-fit"
            aria-pressed={actual}
            onClick={() => setActual((v) => !v)}
          >
            {t(actual ? 'fileView.fitWindow' : 'fileView.actualSize')}
          </button>
        </div>
      )}
    </div>
  );
}

function PdfView({ file, absPath }: { file: OpenFile; absPath: string }) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const load = useRead(
    () =>
      bridge.workspaceReadMedia(file.workspacePath, file.path) as Promise<{
        text?: string;
        textEmpty?: boolean;
        truncated?: boolean;
      }>,
    [file.workspacePath, file.path],
  );
  if (load.state === 'loading') return null;
  if (load.state === 'error') return <Notice message={t('fileView.pdfFailed')} absPath={absPath} />;
  if (!load.value?.text || load.value.textEmpty) return <p className="p-4 text-sm">{t('fileView.pdfNoText')}</p>;
  return (
    <div className="p-4 text-sm whitespace-pre-wrap">
      {load.value.truncated && <p className="mb-2 text-xs text-[var(--qv-muted)]">{t('fileView.pdfLong')}</p>}
      {load.value.text}
    </div>
  );
}

interface FrameIssue {
  kind: string;
  message: string;
}

/**
 * A local page in the isolated preview frame, its web resources inlined from its own folder.
 * The page's own script can post an "open" message as easily as the bootstrap's link handler,
 * so an address it asks for is only offered; the system browser gets it on the user's click.
 */
function HtmlFrame({ file, absPath, native }: { file: OpenFile; absPath: string; native: NativeInvoker }) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const host = useRef<HTMLDivElement>(null);
  const [missing, setMissing] = useState<string[]>([]);
  const [errors, setErrors] = useState<FrameIssue[]>([]);
  const [covered, setCovered] = useState(true);
  const [stopped, setStopped] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [asked, setAsked] = useState<string | null>(null);

  useEffect(() => {
    const id = htmlPreviewDocId(absPath);
    const container = host.current;
    let live = true;
    let stop = () => undefined as void;
    const openOk = makeOpenThrottle(OPEN_GAP_MS);
    setMissing([]);
    setErrors([]);
    setCovered(true);
    setStopped(false);
    setFailure(null);
    setAsked(null);
    const cover = setTimeout(() => setCovered(false), FRAME_READY_MS);
    void (async () => {
      try {
        const html = await readText(bridge, file, HTML_READ_MAX);
        const out = await inlineHtml(html, absPath, confinedResourceReader(absPath, native));
        if (!live) return;
        setMissing(out.missing);
        await putPreviewDoc(id, out.html);
        if (!live || !container) return;
        const frame = createPreviewFrame(document, { kind: 'doc', id }, { dark: false, vars: {} });
        frame.element.setAttribute('data-testid', 'html-preview-frame');
        frame.element.className = 'h-full w-full border-0 bg-white';
        stop = listenToPreviewFrame(window, frame, (msg) => {
          if (msg.type === 'bridge' && msg.ok === false) setStopped(true);
          else if (msg.type === 'loaded') setCovered(false);
          else if (msg.type === 'error') {
            const issue = { kind: typeof msg.kind === 'string' ? msg.kind : 'js', message: String(msg.message ?? '') };
            setErrors((list) =>
              list.length >= FRAME_ERRORS_MAX || list.some((e) => e.message === issue.message)
                ? list
                : [...list, issue],
            );
          } else if (msg.type === 'open' && typeof msg.url === 'string' && /^https?:\/\//i.test(msg.url)) {
            if (openOk(msg.url)) setAsked(msg.url);
          }
        });
        container.replaceChildren(frame.element);
      } catch (error) {
        if (live) setFailure(error instanceof Error && error.message ? error.message : t('fileView.readFailed'));
      }
    })();
    return () => {
      live = false;
      clearTimeout(cover);
      stop();
      container?.replaceChildren();
      dropPreviewDoc(id);
    };
    // `t` is stable enough; a new file makes a new frame.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [absPath, file.workspacePath, file.path, native]);

  if (failure) return <Notice message={failure} absPath={absPath} />;
  if (stopped) return <Notice message={t('fileView.sandboxFailed')} absPath={absPath} />;
  const resourceCount = missing.length + errors.filter((e) => e.kind === 'resource' || e.kind === 'csp').length;
  const scriptCount = errors.length - (resourceCount - missing.length);
  const tips = [...missing.map((ref) => t('fileView.notInlined', { ref })), ...errors.map((e) => e.message)].slice(
    0,
    12,
  );
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div ref={host} className="relative min-h-0 flex-1 bg-white" />
      {covered && <div className="qv-shimmer absolute inset-0 bg-white" aria-busy="true" />}
      {asked && (
        <div className="flex shrink-0 items-center gap-2 px-3 py-1 text-xs" data-testid="html-preview-open-ask">
          <span className="min-w-0 flex-1 truncate" title={asked}>
            {t('fileView.openAsk', { url: asked })}
          </span>
          <button
            type="button"
            className="qv-link-button"
            data-testid="html-preview-open-link"
            onClick={() => {
              setAsked(null);
              void openUrl(asked).catch(() => undefined);
            }}
          >
            {t('fileView.openLink')}
          </button>
          <button type="button" className="qv-link-button" onClick={() => setAsked(null)}>
            {t('fileView.openDismiss')}
          </button>
        </div>
      )}
      {(resourceCount > 0 || scriptCount > 0) && (
        <p
          className="shrink-0 px-3 py-1 text-xs text-[var(--qv-muted)]"
          title={tips.join('\n')}
          data-testid="html-preview-issues"
        >
          {[
            resourceCount > 0 ? t('fileView.resourcesFailed', { count: resourceCount }) : '',
            scriptCount > 0 ? t('fileView.scriptErrors', { count: scriptCount }) : '',
          ]
            .filter(Boolean)
            .join(' · ')}{' '}
          {t('fileView.cdnHint')}
        </p>
      )}
    </div>
  );
}

function RenderedPreview({
  file,
  absPath,
  kind,
}: {
  file: OpenFile;
  absPath: string;
  kind: NonNullable<ReturnType<typeof richPreviewOf>>;
}) {
  const t = useViewT();
  const computer = useActiveComputer();
  const view = defaultFileView(file);
  const key = openFileKey(file);
  const [nonce, setNonce] = useState(0);
  let body: ReactNode;
  if (view === 'source') body = <SourceView file={file} absPath={absPath} />;
  else if (kind === 'html') body = <HtmlFrame file={file} absPath={absPath} native={computer.native} />;
  else if (kind === 'markdown') body = <MarkdownView file={file} absPath={absPath} />;
  else if (kind === 'csv') body = <CsvView file={file} absPath={absPath} />;
  else body = <ImageView file={file} absPath={absPath} />;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="rendered-preview" data-view={view}>
      <div className="flex h-8 shrink-0 items-center gap-1 px-2 text-xs">
        {(['preview', 'source'] as const).map((v) => (
          <button
            key={v}
            type="button"
            className="qv-chip"
            aria-pressed={view === v}
            data-testid={`rendered-view-${v}`}
            onClick={() => filesStore.getState().setFileView(key, v)}
          >
            {t(v === 'preview' ? 'fileView.preview' : 'fileView.source')}
          </button>
        ))}
        <span className="flex-1" />
        {kind === 'html' && computer.files.opensWithLocalApps && (
          <button
            type="button"
            className="qv-chip"
            data-testid="rendered-open-browser"
            title={t('fileView.browserTip')}
            onClick={() => openWithSystem(computer, absPath)}
          >
            {t('fileView.browser')}
          </button>
        )}
        <button type="button" className="qv-chip" onClick={() => setNonce((n) => n + 1)}>
          {t('fileView.reload')}
        </button>
      </div>
      <div key={nonce} className="flex min-h-0 flex-1 flex-col overflow-auto">
        {body}
      </div>
    </div>
  );
}

export function FilePreview({ file }: { file: OpenFile }) {
  const absPath = absolutePathOf(file.workspacePath, file.path);
  const rich = richPreviewOf(file.path);
  let body: ReactNode;
  if (rich) body = <RenderedPreview file={file} absPath={absPath} kind={rich} />;
  else {
    const kind = fileKind(file.path);
    if (kind === 'image') body = <ImageView file={file} absPath={absPath} />;
    else if (kind === 'pdf') body = <PdfView file={file} absPath={absPath} />;
    else if (kind === 'binary') body = <BinaryNotice absPath={absPath} />;
    else body = <SourceView file={file} absPath={absPath} />;
  }
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-auto" data-testid="file-preview">
      {body}
    </div>
  );
}

function BinaryNotice({ absPath }: { absPath: string }) {
  const t = useViewT();
  return <Notice message={t('fileView.binary')} absPath={absPath} />;
}
