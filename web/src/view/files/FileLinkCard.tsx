/** The hover card of a file or folder link: open it, hand it to the system, reference it, copy its path. */
import { File, Folder, Globe } from 'lucide-react';
import { Dialog, HoverCard } from 'radix-ui';
import {
  cloneElement,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent,
  type PointerEvent,
  type ReactElement,
} from 'react';
import { createPortal } from 'react-dom';
import { openPathWithDefault, revealItemInDir, writeClipboardText } from '../../core/shell';
import { fileKind, richPreviewOf } from '../../preview/fileKinds';
import { useViewT } from '../i18n';
import { copyImageFile, isImagePath, saveImageFile, savesWithDialog, canCopyImages } from './imageFile';
import {
  absoluteLinkPath,
  baseName,
  isAbsoluteFilePath,
  pathInsideRoot,
  tildeHomePath,
  workspaceRelativePath,
  type FileLinkTarget,
} from './fileLinks';
import { filesStore } from './filesStore';
import { useLongPress } from './useLongPress';
import { probeFileLink, useResolvedFileLink, withRoot } from './roots';
import { getCapabilities } from '../../core/host/nativeHost';
import { showToast, toastError } from '../../core/toast';
import { openWithEditor, useEditorApps, type EditorApp } from './editorApps';
import { tv } from '../i18n';
import type { ActiveComputerPort } from '../../core/computer/activeComputer';
import { openPath } from '../../core/device/openHere';
import { useActiveComputer, useComputerBridge, useServices } from '../services/ServicesProvider';

export type { FileLinkTarget } from './fileLinks';

export type FileTarget = { kind: 'system'; absPath: string } | { kind: 'viewer'; path: string; inWorkspace: boolean };

/** Files the viewer cannot show (binary kinds) go to the system application. */
export function classifyFileTarget(workspace: string, path: string): FileTarget {
  const rel = pathInsideRoot(workspace, path);
  const r = rel ?? workspaceRelativePath(workspace, path);
  if (fileKind(r) === 'binary')
    return { kind: 'system', absPath: isAbsoluteFilePath(r) ? r : `${workspace.replace(/[/\\]+$/, '')}/${r}` };
  return { kind: 'viewer', path: r, inWorkspace: rel !== null };
}

/** The composer's mention of a file, "@path" or "@\"path\"" with an optional line range. */
export function fileMentionToken(path: string, range?: { from: number; to: number }): string | null {
  const p = path.replace(/\\/g, '/');
  if (!p || /["\n\r]/.test(p)) return null;
  const base = /^[\w./-]+$/.test(p) ? `@${p}` : `@"${p}"`;
  if (!range) return base;
  return range.from === range.to ? `${base}:L${range.from}` : `${base}:L${range.from}-L${range.to}`;
}

/** The warning of a link that no root of the workspace holds; the same text as the card's warning line. */
function missingText(link: FileLinkTarget): string {
  return tv('files.missing', { count: link.roots?.length ?? 1, path: link.path });
}

/**
 * Opens `absPath`, a file of the active computer, with an application of this one: directly when
 * it is this computer's, else as a copy fetched from the controlled computer (its path names
 * nothing here).
 */
async function openHere(computer: ActiveComputerPort, absPath: string): Promise<void> {
  const active = computer.current();
  if (active.files.opensWithLocalApps) await openPathWithDefault(absPath);
  else await openPath(active, absPath);
}

/**
 * Opens a link in the root that has the file: the viewer for text (with the file tree expanded to
 * it), the system application for binary kinds. A link that no root holds is not opened: the user
 * gets the warning instead of a read failure of a path that does not exist.
 */
export async function openFileLink(
  computer: ActiveComputerPort,
  raw: FileLinkTarget,
  view?: 'source' | 'preview',
): Promise<void> {
  const { link, missing } = await probeFileLink(computer, raw);
  if (missing) {
    showToast('warn', missingText(raw), { key: 'file-link-missing' });
    return;
  }
  const target = classifyFileTarget(link.workspacePath, link.path);
  if (target.kind === 'system') {
    await openHere(computer, target.absPath).catch((error: unknown) =>
      toastError(tv('files.openFailed'), error, 'file-link'),
    );
    return;
  }
  const files = filesStore.getState();
  files.openFile({
    workspacePath: link.workspacePath,
    path: target.path,
    ...(link.line !== undefined ? { line: link.line } : {}),
    ...(view ? { view } : {}),
  });
  if (target.inWorkspace) files.revealPath(link.workspacePath, target.path);
}

/** The absolute path a link's target names, after resolving which root holds it. */
async function resolvedAbsolutePath(computer: ActiveComputerPort, raw: FileLinkTarget): Promise<string> {
  const { link } = await probeFileLink(computer, raw);
  const target = classifyFileTarget(link.workspacePath, link.path);
  return target.kind === 'system' ? target.absPath : absoluteLinkPath(link.workspacePath, target.path);
}

/** Ctrl+click (⌘ on macOS) on the desktop opens with the system application; any other click opens the link. */
export async function handleFileLinkClick(
  computer: ActiveComputerPort,
  event: MouseEvent,
  link: FileLinkTarget,
): Promise<void> {
  event.preventDefault();
  const caps = getCapabilities();
  const modified = caps.os === 'macos' ? event.metaKey : event.ctrlKey;
  if (caps.family === 'desktop' && modified) {
    const absPath = await resolvedAbsolutePath(computer, link);
    await openHere(computer, absPath).catch((error: unknown) => toastError(tv('files.openFailed'), error, 'file-link'));
    return;
  }
  await openFileLink(computer, link);
}

function Row({
  label,
  onSelect,
  testId,
  icon,
}: {
  label: string;
  onSelect: () => void;
  testId?: string;
  icon?: ReactElement;
}) {
  return (
    <button type="button" className="link-card-row" data-testid={testId} onClick={onSelect}>
      {icon}
      <span className="truncate">{label}</span>
    </button>
  );
}

const THUMBNAIL = /\.(?:png|jpe?g|gif|webp|bmp|heic|heif|avif)$/i;

/** A small picture of an image file; nothing while loading or when it cannot be read. */
function Thumbnail({ workspacePath, path }: { workspacePath: string; path: string }) {
  const bridge = useComputerBridge();
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    setSrc(null);
    bridge.workspaceReadMedia(workspacePath, path).then(
      (answer) => {
        const media = answer as { kind?: unknown; base64?: unknown; mime?: unknown } | null;
        if (!alive || media?.kind !== 'image' || typeof media.base64 !== 'string' || !media.base64) return;
        setSrc(
          `data:${typeof media.mime === 'string' && media.mime ? media.mime : 'image/png'};base64,${media.base64}`,
        );
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [bridge, workspacePath, path]);
  if (!src) return null;
  return (
    <img src={src} alt="" className="qv-file-card-thumb" data-testid="file-link-thumb" style={{ maxHeight: '10rem' }} />
  );
}

function useCopyPath(absPath: string): { label: string; copy: () => void } {
  const t = useViewT();
  const [state, setState] = useState<'idle' | 'ok' | 'fail'>('idle');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const settle = (next: 'ok' | 'fail') => {
    setState(next);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setState('idle'), COPY_STATE_MS);
  };
  return {
    label: state === 'ok' ? t('files.copied') : state === 'fail' ? t('files.copyFailed') : t('files.copyPath'),
    copy: () => {
      writeClipboardText(absPath).then(
        () => settle('ok'),
        (error: unknown) => {
          settle('fail');
          toastError(t('files.copyFailed'), error, 'file-link-copy');
        },
      );
    },
  };
}

const COPY_STATE_MS = 2000;

/** Makes a row action that closes the menu first and reports a failed open. */
function closeThen(onDone: () => void) {
  return (action: () => Promise<unknown>) => () => {
    onDone();
    void action().catch((error: unknown) => toastError(tv('files.openFailed'), error, 'file-link'));
  };
}

/** One row per installed editor that opens the path. */
function EditorRows({
  editors,
  absPath,
  run,
}: {
  editors: readonly EditorApp[];
  absPath: string;
  run: ReturnType<typeof closeThen>;
}) {
  const t = useViewT();
  const { files } = useActiveComputer();
  return (
    <>
      {editors.map((editor) => (
        <Row
          key={editor.id}
          label={t('files.openIn', { app: editor.name })}
          testId={`file-link-editor-${editor.id}`}
          onSelect={run(() => openWithEditor(files, absPath, editor))}
        />
      ))}
    </>
  );
}

/** The closing rows of a body: reference the path in the composer (when it has a token) and copy it. */
function PathRows({ absPath, token, onDone }: { absPath: string; token: string | null; onDone: () => void }) {
  const t = useViewT();
  const copyPath = useCopyPath(absPath);
  return (
    <>
      <hr />
      {token ? (
        <Row
          label={t('files.reference')}
          onSelect={() => {
            filesStore.getState().insertIntoComposer(`${token} `);
            onDone();
          }}
        />
      ) : null}
      <Row label={copyPath.label} testId="file-link-copy-path" onSelect={copyPath.copy} />
    </>
  );
}

export function FileLinkBody({
  link: raw,
  onDone,
  isDir = false,
}: {
  link: FileLinkTarget;
  onDone: () => void;
  isDir?: boolean;
}) {
  return isDir ? <FolderBody link={raw} onDone={onDone} /> : <FileBody link={raw} onDone={onDone} />;
}

function FileBody({ link: raw, onDone }: { link: FileLinkTarget; onDone: () => void }) {
  const t = useViewT();
  const { link, missing, others } = useResolvedFileLink(raw);
  const caps = getCapabilities();
  const { files } = useActiveComputer();
  const { computer } = useServices();
  const bridge = useComputerBridge();
  const local = files.opensWithLocalApps;
  const editors = useEditorApps(caps.family === 'desktop', files);
  const absPath = absoluteLinkPath(link.workspacePath, link.path);
  const target = classifyFileTarget(link.workspacePath, link.path);
  const rendered = target.kind === 'viewer' ? richPreviewOf(target.path) : undefined;
  const run = closeThen(onDone);
  const mention = fileMentionToken(
    target.kind === 'viewer' && target.inWorkspace ? target.path : absPath,
    link.line !== undefined ? { from: link.line, to: link.line } : undefined,
  );
  const image = !missing && caps.family !== 'web' && isImagePath(absPath);
  return (
    <div className="qv-file-card-body" data-testid="file-link-body">
      <div className="qv-file-card-head">
        <File size={14} aria-hidden />
        <span className="qv-file-card-name">{baseName(absPath)}</span>
        {target.kind === 'viewer' && !target.inWorkspace ? (
          <span className="qv-badge">{t('files.outside')}</span>
        ) : null}
        <div className="qv-mono" title={absPath}>
          {tildeHomePath(absPath)}
          {link.line !== undefined ? `:${link.line}` : ''}
        </div>
        {missing ? (
          <div className="qv-warn" data-testid="file-link-missing">
            {missingText(raw)}
          </div>
        ) : null}
      </div>
      {!missing && THUMBNAIL.test(absPath) ? <Thumbnail workspacePath={link.workspacePath} path={link.path} /> : null}
      <hr />
      {others.map((root) => (
        <Row
          key={root}
          label={t('files.otherRoot', { root: baseName(root.replace(/\\/g, '/')) })}
          onSelect={run(() => openFileLink(computer, withRoot(link, root)))}
        />
      ))}
      {target.kind === 'viewer' && rendered ? (
        <>
          <Row
            label={t('files.preview')}
            testId="file-link-preview"
            onSelect={run(() => openFileLink(computer, link, 'preview'))}
          />
          <Row
            label={t('files.viewSource')}
            testId="file-link-source"
            onSelect={run(() => openFileLink(computer, link, 'source'))}
          />
        </>
      ) : null}
      {target.kind === 'viewer' && !rendered ? (
        <Row
          label={t('files.openInViewer')}
          onSelect={run(() => openFileLink(computer, link))}
          testId="file-link-open"
        />
      ) : null}
      {local ? <EditorRows editors={editors} absPath={absPath} run={run} /> : null}
      {caps.family !== 'web' ? (
        rendered === 'html' && local ? (
          <Row
            label={t('files.openInBrowser')}
            icon={<Globe size={13} aria-hidden />}
            testId="file-link-browser"
            onSelect={run(() => openPathWithDefault(absPath))}
          />
        ) : (
          <Row
            label={local ? t('files.openWithSystem') : t('files.openOnThisDevice')}
            testId="file-link-system"
            onSelect={run(() => openHere(computer, absPath))}
          />
        )
      ) : null}
      {local && caps.canRevealInFileManager ? (
        <Row label={t('files.revealInFolder')} onSelect={run(() => revealItemInDir(absPath))} />
      ) : null}
      {image ? (
        <>
          <hr />
          <Row
            label={t(savesWithDialog() ? 'files.saveAs' : 'files.saveImage')}
            testId="file-link-save-image"
            onSelect={run(() => saveImageFile(bridge, link.workspacePath, link.path))}
          />
          {canCopyImages() ? (
            <Row
              label={t('files.copyImage')}
              testId="file-link-copy-image"
              onSelect={run(() => copyImageFile(bridge, link.workspacePath, link.path))}
            />
          ) : null}
        </>
      ) : null}
      <PathRows absPath={absPath} token={mention} onDone={onDone} />
      {local && caps.family === 'desktop' ? (
        <div className="qv-file-card-hint" data-testid="file-link-hint">
          {t('files.clickHint', { mod: caps.os === 'macos' ? '⌘' : 'Ctrl' })}
        </div>
      ) : null}
    </div>
  );
}

function FolderBody({ link: raw, onDone }: { link: FileLinkTarget; onDone: () => void }) {
  const t = useViewT();
  const { link } = useResolvedFileLink(raw, true);
  const caps = getCapabilities();
  const { files } = useActiveComputer();
  const local = files.opensWithLocalApps;
  const editors = useEditorApps(caps.family === 'desktop', files);
  const absPath = absoluteLinkPath(link.workspacePath, link.path).replace(/\/+$/, '');
  const inside = pathInsideRoot(link.workspacePath, absPath);
  const run = closeThen(onDone);
  const token = fileMentionToken(`${inside ?? absPath}/`);
  return (
    <div className="qv-file-card-body" data-testid="file-link-body">
      <div className="qv-file-card-head">
        <Folder size={14} aria-hidden />
        <span className="qv-file-card-name">{`${baseName(absPath)}/`}</span>
        {inside === null ? <span className="qv-badge">{t('files.outside')}</span> : null}
        <div className="qv-mono" title={absPath}>
          {tildeHomePath(absPath)}
        </div>
      </div>
      <hr />
      {inside !== null && caps.family !== 'mobile' ? (
        <Row
          label={t('files.revealInTree')}
          testId="file-link-reveal-tree"
          onSelect={() => {
            filesStore.getState().revealDir(link.workspacePath, inside);
            onDone();
          }}
        />
      ) : null}
      {local ? <EditorRows editors={editors} absPath={absPath} run={run} /> : null}
      {local && caps.canRevealInFileManager ? (
        <Row label={t('files.revealInFolder')} onSelect={run(() => openPathWithDefault(absPath))} />
      ) : null}
      <PathRows absPath={absPath} token={token} onDone={onDone} />
    </div>
  );
}

/** The file body as a menu at a point the caller chose (a right click); closes on an outside press or Escape. */
export function FileLinkMenu({
  link,
  x,
  y,
  onClose,
  isDir = false,
}: {
  link: FileLinkTarget;
  x: number;
  y: number;
  onClose: () => void;
  isDir?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y + MENU_OFFSET });
  useLayoutEffect(() => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect) return;
    setPos({
      left: Math.max(EDGE, Math.min(x, window.innerWidth - rect.width - EDGE)),
      top: Math.max(EDGE, Math.min(y + MENU_OFFSET, window.innerHeight - rect.height - EDGE)),
    });
  }, [x, y]);
  useEffect(() => {
    const onDown = (event: Event) => {
      if (box.current && !box.current.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  return createPortal(
    <div
      ref={box}
      role="menu"
      className="qv-file-card"
      data-testid="file-link-card"
      style={{ position: 'fixed', left: pos.left, top: pos.top, width: '18rem', zIndex: 80 }}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        if (event.key !== 'Escape') event.stopPropagation();
      }}
    >
      <FileLinkBody link={link} onDone={onClose} isDir={isDir} />
    </div>,
    document.body,
  );
}

const MENU_OFFSET = 4;
const EDGE = 8;

/** The card's body as a bottom sheet; made on first opening and kept while the link is shown. */
function FileLinkSheet({
  link,
  isDir,
  open,
  onOpenChange,
}: {
  link: FileLinkTarget;
  isDir: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const t = useViewT();
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="qv-sheet-overlay" />
        <Dialog.Content
          className="file-link-sheet qv-sheet qv-sheet-bottom"
          data-testid="file-link-sheet"
          aria-describedby={undefined}
          onClick={(event) => event.stopPropagation()}
        >
          <Dialog.Title className="sr-only">{baseName(link.path)}</Dialog.Title>
          <FileLinkBody link={link} onDone={() => onOpenChange(false)} isDir={isDir} />
          <Dialog.Close className="qv-btn qv-btn-ghost mt-2 w-full">{t('files.close')}</Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** A right click inside a selection that holds the link keeps the browser's own menu (to copy the text). */
function insideSelection(node: Node): boolean {
  const selection = typeof window.getSelection === 'function' ? window.getSelection() : null;
  return !!selection && !selection.isCollapsed && selection.containsNode(node, true);
}

/** Touch screens: the card's body goes to a bottom sheet opened by a long press (or a tap). */
function coarsePointer(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(pointer: coarse)').matches;
}

type TriggerProps = {
  onContextMenu?: (event: MouseEvent) => void;
  onClick?: (event: MouseEvent) => void;
  onPointerDown?: (event: PointerEvent) => void;
  onPointerMove?: (event: PointerEvent) => void;
  onPointerUp?: (event: PointerEvent) => void;
  onPointerCancel?: (event: PointerEvent) => void;
  onClickCapture?: (event: MouseEvent) => void;
};

export function FileLinkCard({
  link,
  children,
  disabled,
  isDir = false,
  sheetOnTouch = false,
}: {
  link: FileLinkTarget;
  children: ReactElement;
  disabled?: boolean;
  isDir?: boolean;
  /** On touch screens a tap opens the sheet instead of the link's own click action. */
  sheetOnTouch?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [sheet, setSheet] = useState<boolean | null>(null);
  const touch = !disabled && coarsePointer();
  const press = useLongPress(() => setSheet(true), touch);
  if (disabled) return children;
  const props = children.props as TriggerProps;
  if (touch && press) {
    const trigger = cloneElement(children as ReactElement<TriggerProps>, {
      onPointerDown: (event: PointerEvent) => {
        props.onPointerDown?.(event);
        press.onPointerDown(event);
      },
      onPointerMove: (event: PointerEvent) => {
        props.onPointerMove?.(event);
        press.onPointerMove(event);
      },
      onPointerUp: (event: PointerEvent) => {
        props.onPointerUp?.(event);
        press.onPointerUp(event);
      },
      onPointerCancel: (event: PointerEvent) => {
        props.onPointerCancel?.(event);
        press.onPointerCancel(event);
      },
      onContextMenu: (event: MouseEvent) => {
        props.onContextMenu?.(event);
        if (!event.defaultPrevented) press.onContextMenu(event);
      },
      onClickCapture: (event: MouseEvent) => {
        props.onClickCapture?.(event);
        press.onClickCapture(event);
      },
      ...(sheetOnTouch
        ? {
            onClick: (event: MouseEvent) => {
              event.preventDefault();
              setSheet(true);
            },
          }
        : {}),
    });
    return (
      <>
        {trigger}
        {sheet !== null && (
          <FileLinkSheet link={link} isDir={isDir} open={sheet} onOpenChange={(next) => setSheet(next)} />
        )}
      </>
    );
  }
  const own = props.onContextMenu;
  const trigger = cloneElement(children as ReactElement<TriggerProps>, {
    onContextMenu: (event: MouseEvent) => {
      own?.(event);
      if (event.defaultPrevented || insideSelection(event.currentTarget)) return;
      event.preventDefault();
      setOpen(false);
      setMenu({ x: event.clientX, y: event.clientY });
    },
  });
  return (
    <>
      <HoverCard.Root
        open={open && !menu}
        onOpenChange={(next) => setOpen(next && !menu)}
        openDelay={350}
        closeDelay={150}
      >
        <HoverCard.Trigger asChild>{trigger}</HoverCard.Trigger>
        <HoverCard.Portal>
          <HoverCard.Content
            side="top"
            align="start"
            sideOffset={6}
            collisionPadding={8}
            className="qv-file-card"
            data-testid="file-link-card"
            style={{ width: '18rem' }}
            onContextMenu={(event) => event.preventDefault()}
            // The card is portalled, but React still bubbles its events to the link's owners (a
            // tool card's head toggles on click and on Enter): they stay inside the card.
            onClick={(event) => event.stopPropagation()}
            onKeyDown={(event) => {
              if (event.key !== 'Escape') event.stopPropagation();
            }}
          >
            <FileLinkBody link={link} onDone={() => setOpen(false)} isDir={isDir} />
          </HoverCard.Content>
        </HoverCard.Portal>
      </HoverCard.Root>
      {menu && <FileLinkMenu link={link} x={menu.x} y={menu.y} onClose={() => setMenu(null)} isDir={isDir} />}
    </>
  );
}
