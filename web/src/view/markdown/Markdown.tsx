/** Markdown that loads its renderer on first use; until then the text shows as wrapped plain text. */
import { useEffect, useState, type ComponentType } from 'react';
import { pageMark } from '../../core/page/pageMark';
import { registerStreamingAnswer } from '../turn/messageMount';
import type { MarkdownProps } from './MarkdownRenderer';

type Renderer = ComponentType<MarkdownProps>;

let loaded: Renderer | null = null;
let loading: Promise<Renderer> | null = null;
let loadMath: (() => Promise<void>) | null = null;

export function preloadMarkdown(): Promise<Renderer> {
  loading ??= import('./MarkdownRenderer').then(
    (m) => {
      loaded = m.MarkdownRenderer;
      loadMath = m.preloadMath;
      pageMark('markdown:loaded');
      return loaded;
    },
    (error: unknown) => {
      // The next use loads again; until then the text shows plain.
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** Loads the renderer, then its math typesetter (which otherwise waits for the first formula). */
export function preloadMarkdownMath(): Promise<void> {
  return preloadMarkdown().then(() => loadMath?.());
}

export function Markdown(props: MarkdownProps) {
  const [Renderer, setRenderer] = useState<Renderer | null>(() => loaded);
  useEffect(() => {
    if (Renderer) return;
    let alive = true;
    preloadMarkdown().then(
      (r) => {
        if (alive) setRenderer(() => r);
      },
      (error: unknown) => console.warn('markdown renderer not loaded', error),
    );
    return () => {
      alive = false;
    };
  }, [Renderer]);
  // An answer painted as it arrives: the markdown warm-up waits until it is done.
  const streaming = !!props.caret && !props.complete;
  useEffect(() => (streaming ? registerStreamingAnswer() : undefined), [streaming]);
  if (Renderer) return <Renderer {...props} />;
  return (
    <div className={`md-body${props.caret ? ' stream-caret' : ''}${props.className ? ` ${props.className}` : ''}`}>
      <pre className="md-pending" style={{ whiteSpace: 'pre-wrap', font: 'inherit', margin: 0 }}>
        {props.children}
      </pre>
    </div>
  );
}
