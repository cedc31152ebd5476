/** The hover card of a file link: open it, hand it to the system, reference it, copy its path. */
import { HoverCard } from 'radix-ui';
import { cloneElement, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactElement } from 'react';
import { createPortal } from 'react-dom';
import { openPathWithDefault, revealItemInDir, writeClipboardText } from '../../core/shell';
import { useViewT } from '../i18n';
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
import { probeFileLink, useResolvedFileLink, withRoot } from './roots';
import { getCapabilities } from '../../core/host/nativeHost';
import { toastError } from '../../core/toast';
import { openWithEditor, useEditorApps } from './editorApps';
import { tv } from '../i18n';

export type { FileLinkTarget } from './fileLinks';

export type FileTarget = { kind: 'system'; absPath: string } | { kind: 'viewer'; path: string; inWorkspace: boolean };

// Files the viewer cannot show go to the system application.
const BINARY =
  /\.(?:exe|dll|so|dylib|bin|zip|gz|tgz|bz2|xz|7z|rar|tar|iso|dmg|msi|deb|rpm|apk|class|jar|o|a|wasm|sqlite|db|mp3|mp4|mov|avi|mkv|wav|flac|ogg|docx?|xlsx?|pptx?|ttf|otf|woff2?)$/i;

export function classifyFileTarget(workspace: string, path: string): FileTarget {
  const rel = pathInsideRoot(workspace, path);
  const r = rel ?? workspaceRelativePath(workspace, path);
  if (BINARY.test(r))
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

/** Opens a link in the root that has the file: the viewer for text, the system application otherwise. */
export async function openFileLink(raw: FileLinkTarget, view?: 'source' | 'preview'): Promise<void> {
  const { link } = await probeFileLink(raw);
  const target = classifyFileTarget(link.workspacePath, link.path);
  if (target.kind === 'system') return openPathWithDefault(target.absPath);
  filesStore.getState().openFile({
    workspacePath: link.workspacePath,
    path: target.path,
    ...(link.line !== undefined ? { line: link.line } : {}),
    ...(view ? { view } : {}),
  });
}

export function handleFileLinkClick(event: MouseEvent, link: FileLinkTarget): Promise<void> {
  event.preventDefault();
  if (event.metaKey || event.ctrlKey) return openPathWithDefault(absoluteLinkPath(link.workspacePath, link.path));
  return openFileLink(link);
}

function Row({ label, onSelect, testId }: { label: string; onSelect: () => void; testId?: string }) {
  return (
    <button type="button" className="link-card-row" data-testid={testId} onClick={onSelect}>
      <span className="truncate">{label}</span>
    </button>
  );
}

export function FileLinkBody({ link: raw, onDone }: { link: FileLinkTarget; onDone: () => void }) {
  const t = useViewT();
  const { link, missing, others } = useResolvedFileLink(raw);
  const canReveal = getCapabilities().canRevealInFileManager;
  const editors = useEditorApps(getCapabilities().family === 'desktop');
  const [copied, setCopied] = useState<'idle' | 'ok' | 'fail'>('idle');
  const absPath = absoluteLinkPath(link.workspacePath, link.path);
  const target = classifyFileTarget(link.workspacePath, link.path);
  const run = (action: () => Promise<unknown>) => () => {
    onDone();
    void action().catch((error: unknown) => toastError(tv('files.openFailed'), error, 'file-link'));
  };
  const mention = fileMentionToken(
    target.kind === 'viewer' && target.inWorkspace ? target.path : absPath,
    link.line !== undefined ? { from: link.line, to: link.line } : undefined,
  );
  return (
    <div className="qv-file-card-body">
      <div className="qv-file-card-head">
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
            {t('files.missing', { count: raw.roots?.length ?? 1, path: raw.path })}
          </div>
        ) : null}
      </div>
      <hr />
      {others.map((root) => (
        <Row
          key={root}
          label={t('files.otherRoot', { root: baseName(root.replace(/\\/g, '/')) })}
          onSelect={run(() => openFileLink(withRoot(link, root)))}
        />
      ))}
      {target.kind === 'viewer' ? (
        <Row label={t('files.openInViewer')} onSelect={run(() => openFileLink(link))} testId="file-link-open" />
      ) : null}
      {editors.map((editor) => (
        <Row
          key={editor.id}
          label={t('files.openIn', { app: editor.name })}
          testId={`file-link-editor-${editor.id}`}
          onSelect={run(() => openWithEditor(absPath, editor))}
        />
      ))}
      <Row label={t('files.openWithSystem')} onSelect={run(() => openPathWithDefault(absPath))} />
      {canReveal ? <Row label={t('files.revealInFolder')} onSelect={run(() => revealItemInDir(absPath))} /> : null}
      <hr />
      {mention ? (
        <Row
          label={t('files.reference')}
          onSelect={() => {
            filesStore.getState().insertIntoComposer(`${mention} `);
            onDone();
          }}
        />
      ) : null}
      <Row
        label={copied === 'ok' ? t('files.copied') : copied === 'fail' ? t('files.copyFailed') : t('files.copyPath')}
        onSelect={() => {
          writeClipboardText(absPath).then(
            () => setCopied('ok'),
            (error: unknown) => {
              setCopied('fail');
              toastError(t('files.copyFailed'), error, 'file-link-copy');
            },
          );
        }}
      />
    </div>
  );
}

/** The file body as a menu at a point the caller chose (a right click); closes on an outside press or Escape. */
export function FileLinkMenu({
  link,
  x,
  y,
  onClose,
}: {
  link: FileLinkTarget;
  x: number;
  y: number;
  onClose: () => void;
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
    >
      <FileLinkBody link={link} onDone={onClose} />
    </div>,
    document.body,
  );
}

const MENU_OFFSET = 4;
const EDGE = 8;

/** A right click inside a selection that holds the link keeps the browser's own menu (to copy the text). */
function insideSelection(node: Node): boolean {
  const selection = typeof window.getSelection === 'function' ? window.getSelection() : null;
  return !!selection && !selection.isCollapsed && selection.containsNode(node, true);
}

export function FileLinkCard({
  link,
  children,
  disabled,
}: {
  link: FileLinkTarget;
  children: ReactElement;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  if (disabled) return children;
  const own = (children.props as { onContextMenu?: (event: MouseEvent) => void }).onContextMenu;
  const trigger = cloneElement(children as ReactElement<{ onContextMenu?: (event: MouseEvent) => void }>, {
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
          >
            <FileLinkBody link={link} onDone={() => setOpen(false)} />
          </HoverCard.Content>
        </HoverCard.Portal>
      </HoverCard.Root>
      {menu && <FileLinkMenu link={link} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />}
    </>
  );
}
