/** One pseudo-console task on the terminal widget: live output, typing, resizing. */
import { useEffect, useImperativeHandle, useRef, type Ref } from 'react';
import type { FitAddon as FitAddonType } from '@xterm/addon-fit';
import type { Terminal as TerminalType } from '@xterm/xterm';
import type { ComputerBridge } from '../../../core/bridge/bridge';
import { useComputerBridge } from '../../services/ServicesProvider';
import { bytesToBase64 } from '../../../core/device/imageBytes';
import { writeClipboardText } from '../../../core/shell';
import { subscribePtyData } from './ptyEvents';
import { isTerminalReply, PtyStream, type PtyAttachAnswer, type PtyReadAnswer, type PtySource } from './ptyStream';
import { readTerminalTheme, terminalFont } from './terminalTheme';

export interface TerminalHandle {
  clear(): void;
  contents(): string;
  focus(): void;
  send(text: string): void;
}

export type TerminalTransport = 'events' | 'poll';

export const PTY_POLL_MS = { events: 2000, visible: 300, hidden: 1500 } as const;
const FIT_DEBOUNCE_MS = 80;
const SCROLLBACK = 5000;
const THEME_ATTRIBUTES = ['class', 'data-theme', 'data-brand', 'data-glass', 'style'];

let widget: Promise<typeof import('./xtermWidget')> | null = null;
function loadWidget() {
  widget ??= import('./xtermWidget').catch((error: unknown) => {
    widget = null;
    throw error;
  });
  return widget;
}

const ptySources = new WeakMap<ComputerBridge, PtySource>();

/** The pseudo-console of the computer `bridge` reaches; one per bridge. */
export function ptySourceOf(bridge: ComputerBridge): PtySource {
  let source = ptySources.get(bridge);
  if (!source) {
    source = {
      attach: (runId) => bridge.ptyAttach(runId) as Promise<PtyAttachAnswer>,
      read: (runId, since) => bridge.ptyRead(runId, since) as Promise<PtyReadAnswer>,
    };
    ptySources.set(bridge, source);
  }
  return source;
}

/** Every buffer line as text, trailing empty lines dropped. */
export function bufferText(term: Pick<TerminalType, 'buffer'>): string {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
  while (lines.length && !lines[lines.length - 1]) lines.pop();
  return lines.join('\n');
}

export interface TerminalViewProps {
  runId: string;
  visible: boolean;
  readOnly: boolean;
  transport: TerminalTransport;
  onAttachError(error: unknown): void;
  onStatus(status: string): void;
  className?: string;
  phone?: boolean;
  ref?: Ref<TerminalHandle>;
  /** Where the bytes come from; the native commands unless a test passes its own. */
  source?: PtySource;
}

export function TerminalView(props: TerminalViewProps) {
  const { runId, visible, readOnly, transport, className, phone, ref } = props;
  const bridge = useComputerBridge();
  const box = useRef<HTMLDivElement>(null);
  const term = useRef<TerminalType | null>(null);
  const fitAddon = useRef<FitAddonType | null>(null);
  const stream = useRef<PtyStream | null>(null);
  const reported = useRef<{ cols: number; rows: number } | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const visibleRef = useRef(visible);
  visibleRef.current = visible;

  const fit = () => {
    const t = term.current;
    const f = fitAddon.current;
    const el = box.current;
    if (!t || !f || !visibleRef.current || !el || el.clientWidth === 0 || el.clientHeight === 0) return;
    try {
      f.fit();
    } catch {
      return;
    }
    const last = reported.current;
    if (last && last.cols === t.cols && last.rows === t.rows) return;
    reported.current = { cols: t.cols, rows: t.rows };
    if (latest.current.readOnly || stream.current?.exited) return;
    void bridge.ptyResize(runId, t.cols, t.rows).catch(() => undefined);
  };

  const send = (data: string) => {
    if (latest.current.readOnly || stream.current?.exited) return;
    void bridge.ptyWrite(runId, data).catch(() => undefined);
  };

  useImperativeHandle(
    ref,
    () => ({
      clear: () => term.current?.clear(),
      contents: () => (term.current ? bufferText(term.current) : ''),
      focus: () => term.current?.focus(),
      send: (text: string) => send(bytesToBase64(new TextEncoder().encode(text))),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reads the latest props through refs
    [runId],
  );

  useEffect(() => {
    let disposed = false;
    const cleanups: (() => void)[] = [];
    void loadWidget()
      .then(({ Terminal, FitAddon }) => {
        if (disposed || !box.current) return;
        const ro = latest.current.readOnly;
        const t = new Terminal({
          theme: readTerminalTheme(),
          fontFamily: terminalFont(),
          fontSize: phone ? 13 : 12.5,
          lineHeight: 1.2,
          cursorStyle: 'bar',
          cursorBlink: !ro,
          scrollback: SCROLLBACK,
          disableStdin: ro,
          macOptionIsMeta: true,
        });
        const f = new FitAddon();
        t.loadAddon(f);
        t.open(box.current);
        term.current = t;
        fitAddon.current = f;
        cleanups.push(() => t.dispose());

        t.attachCustomKeyEventHandler((event) => {
          if (event.type !== 'keydown' || !(event.ctrlKey || event.metaKey) || event.altKey) return true;
          const key = event.key.toLowerCase();
          // the terminal's own toggles belong to the window, not to the shell
          if ((key === '`' || event.code === 'Backquote') && event.ctrlKey && !event.metaKey) return false;
          if (key === 'j' && !event.shiftKey) return false;
          if (key === 'c' && t.hasSelection()) {
            void writeClipboardText(t.getSelection()).catch(() => undefined);
            t.clearSelection();
            return false;
          }
          if (key === 'k') {
            t.clear();
            return false;
          }
          return true;
        });
        const typed = (data: string, binary: boolean) => {
          if (isTerminalReply(data)) return;
          const bytes = binary ? Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff) : new TextEncoder().encode(data);
          send(bytesToBase64(bytes));
        };
        const onData = t.onData((d) => typed(d, false));
        const onBinary = t.onBinary((d) => typed(d, true));
        cleanups.push(() => {
          onData.dispose();
          onBinary.dispose();
        });

        const s = new PtyStream(
          runId,
          latest.current.source ?? ptySourceOf(bridge),
          { reset: () => t.reset(), write: (bytes) => t.write(bytes), fit },
          {
            onAttachError: (error) => latest.current.onAttachError(error),
            onStatus: (status) => {
              t.options.disableStdin = true;
              t.options.cursorBlink = false;
              latest.current.onStatus(status);
            },
          },
        );
        stream.current = s;
        cleanups.push(() => s.stop());
        void s.start();
        if (visibleRef.current && !ro && !phone) t.focus();

        if (transport === 'events') {
          cleanups.push(subscribePtyData(runId, (chunk) => void s.chunk(chunk)));
        }
        const every =
          transport === 'events' ? PTY_POLL_MS.events : visibleRef.current ? PTY_POLL_MS.visible : PTY_POLL_MS.hidden;
        const timer = setInterval(() => void s.poll(), every);
        cleanups.push(() => clearInterval(timer));

        let debounce: ReturnType<typeof setTimeout> | undefined;
        if (typeof ResizeObserver !== 'undefined') {
          const observer = new ResizeObserver(() => {
            clearTimeout(debounce);
            debounce = setTimeout(fit, FIT_DEBOUNCE_MS);
          });
          observer.observe(box.current);
          cleanups.push(() => {
            observer.disconnect();
            clearTimeout(debounce);
          });
        }

        let font = t.options.fontFamily;
        const themeWatch = new MutationObserver(() => {
          t.options.theme = readTerminalTheme();
          const next = terminalFont();
          if (next !== font) {
            font = next;
            t.options.fontFamily = next;
            fit();
          }
        });
        themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: THEME_ATTRIBUTES });
        cleanups.push(() => themeWatch.disconnect());
      })
      .catch((error: unknown) => latest.current.onAttachError(error));
    return () => {
      disposed = true;
      for (const cleanup of cleanups.reverse()) cleanup();
      term.current = null;
      fitAddon.current = null;
      stream.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one widget per run and transport
  }, [runId, transport]);

  useEffect(() => {
    const t = term.current;
    if (!t) return;
    t.options.disableStdin = readOnly || !!stream.current?.exited;
    t.options.cursorBlink = !t.options.disableStdin;
  }, [readOnly]);

  useEffect(() => {
    if (!visible) return;
    fit();
    if (!readOnly && !phone) term.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fit reads refs
  }, [visible]);

  return (
    <div
      ref={box}
      data-testid="terminal-view"
      data-run-id={runId}
      className={className}
      style={{
        background: 'var(--term-bg, #1c1c1e)',
        display: visible ? undefined : 'none',
        height: '100%',
        minHeight: 0,
        padding: 4,
      }}
    />
  );
}
