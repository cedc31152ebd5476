/** One pipe task: its output lines, polled while visible and running. */
import { useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import { useViewT } from '../../i18n';
import { useComputerBridge } from '../../services/ServicesProvider';
import type { TerminalHandle } from './TerminalView';
import { mergeTaskLog, type TaskLogLine } from './terminalTasks';

export const TASK_LOG_POLL_MS = 1500;
const BOTTOM_TOLERANCE = 24;

interface TaskOutputAnswer {
  total?: number;
  lines?: TaskLogLine[];
  finished?: boolean;
}

export type TaskOutputReader = (runId: string, since: number) => Promise<TaskOutputAnswer>;

export function TaskLogView({
  runId,
  visible,
  finished,
  onStatus,
  ref,
  read: readGiven,
}: {
  runId: string;
  visible: boolean;
  finished: boolean;
  onStatus(status: string): void;
  ref?: Ref<TerminalHandle>;
  read?: TaskOutputReader;
}) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const read = readGiven ?? (bridge.readTaskOutput as TaskOutputReader);
  const [lines, setLines] = useState<TaskLogLine[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [done, setDone] = useState(false);
  const box = useRef<HTMLPreElement>(null);
  const total = useRef(0);
  const seenFinished = useRef(false);
  const stick = useRef(true);
  const onStatusRef = useRef(onStatus);
  onStatusRef.current = onStatus;

  useImperativeHandle(
    ref,
    () => ({
      clear: () => setLines([]),
      contents: () => lines.map((l) => (l.stream === 'stderr' ? `[stderr] ${l.text}` : l.text)).join('\n'),
      focus: () => box.current?.focus(),
      send: () => undefined,
    }),
    [lines],
  );

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      try {
        const answer = await read(runId, total.current);
        if (!alive) return;
        const incoming = Array.isArray(answer.lines) ? answer.lines : [];
        if (typeof answer.total === 'number') total.current = answer.total;
        const el = box.current;
        stick.current = !el || el.scrollHeight - el.scrollTop - el.clientHeight <= BOTTOM_TOLERANCE;
        if (incoming.length) setLines((kept) => mergeTaskLog(kept, incoming));
        if (answer.finished && !seenFinished.current) {
          seenFinished.current = true;
          setDone(true);
          onStatusRef.current('finished');
        }
      } catch {
        // a failed read only marks the log loaded
      } finally {
        if (alive) setLoaded(true);
      }
    };
    void poll();
    if (!visible || finished || done) return () => void (alive = false);
    const timer = setInterval(() => void poll(), TASK_LOG_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [runId, visible, finished, done, read]);

  useEffect(() => {
    const el = box.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [lines]);

  return (
    <pre
      ref={box}
      tabIndex={0}
      data-testid="task-log-view"
      data-run-id={runId}
      className="qv-task-log"
      style={{
        display: visible ? undefined : 'none',
        margin: 0,
        height: '100%',
        overflow: 'auto',
        whiteSpace: 'pre-wrap',
        wordBreak: 'break-word',
        padding: 8,
        background: 'var(--term-bg, #1c1c1e)',
        color: 'var(--term-fg, #e0e0e0)',
        fontFamily: 'var(--font-mono, monospace)',
        fontSize: 12.5,
      }}
    >
      {lines.length
        ? lines.map((l) => (l.stream === 'stderr' ? `[stderr] ${l.text}` : l.text)).join('\n')
        : loaded
          ? t('terminal.noOutput')
          : ''}
    </pre>
  );
}
