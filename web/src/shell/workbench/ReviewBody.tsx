/** The side pane's "changes" body: the review pane of the conversation and its workspace. */
import { useEffect, useMemo, useRef, useState } from 'react';
import type { SidePaneBodyProps } from '../../view/workbench/sidePane/paneBodies';
import { ReviewPane } from '../../view/workbench/review/ReviewPane';
import { useSessionChanges } from './sessionChanges';

export function ReviewBody({ sessionId, workspace }: SidePaneBodyProps) {
  const roots = useMemo(
    () => (workspace?.roots ?? []).map((r) => ({ path: r.path, ...(r.name ? { name: r.name } : {}) })),
    [workspace],
  );
  const rootPaths = useMemo(() => roots.map((r) => r.path), [roots]);
  const session = useSessionChanges(sessionId ?? undefined, rootPaths);
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    setWidth(element.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={box} className="h-full min-h-0">
      <ReviewPane {...(sessionId ? { sessionId } : {})} roots={roots} width={width} session={session} />
    </div>
  );
}
