/**
 * The math plugin with its typesetter loaded on the first formula. KaTeX is a third of the
 * markdown renderer's code: loaded with the renderer, that load was one task of about 70 ms,
 * which fell in the frames of the first answer or of the idle warm-up. Formulas are parsed from
 * the start; until the typesetter has loaded a formula shows as its TeX source in code style,
 * and blocks that showed one render again once it is there (see `useMathPlugins` in the renderer).
 */
import type { MathPlugin } from '@streamdown/math';
import type { Element, Root, RootContent } from 'hast';
import type rehypeKatex from 'rehype-katex';
import remarkMath from 'remark-math';

type Typesetter = typeof rehypeKatex;
type Load = () => Promise<Typesetter>;

const loadTypesetter: Load = () => import('./mathTypesetter').then((m) => m.rehypeKatex);

export interface LazyMathOptions {
  singleDollarTextMath?: boolean;
  errorColor?: string;
}

export interface LazyMath {
  /** The renderer's math plugin: remark-math's parse, and typesetting once loaded. */
  plugin: MathPlugin;
  /** Loads the typesetter; one load is shared, and a failed one is tried again on the next call. */
  load(): Promise<void>;
  ready(): boolean;
  /** Called once, when the typesetter has loaded. */
  subscribe(listener: () => void): () => void;
}

const MATH_CLASSES = ['language-math', 'math-inline', 'math-display'];

function isMath(node: Element): boolean {
  const classes = node.properties.className;
  return Array.isArray(classes) && classes.some((c) => MATH_CLASSES.includes(String(c)));
}

/** Whether the tree holds an element the typesetter would replace (the classes it looks for). */
export function hasMath(tree: Root | RootContent): boolean {
  if (tree.type === 'element' && isMath(tree)) return true;
  if (!('children' in tree)) return false;
  return tree.children.some((child) => hasMath(child));
}

export function createLazyMath(options: LazyMathOptions = {}, load: Load = loadTypesetter): LazyMath {
  let typesetter: Typesetter | null = null;
  let loading: Promise<void> | null = null;
  const listeners = new Set<() => void>();
  const start = (): Promise<void> => {
    loading ??= load().then(
      (loaded) => {
        typesetter = loaded;
        for (const listener of [...listeners]) listener();
        listeners.clear();
      },
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
    return loading;
  };
  const settings = { errorColor: options.errorColor ?? 'var(--color-muted-foreground)' };
  // One transformer per processor, as the typesetter's own plugin makes; it switches to the
  // typesetter's the first time it runs after the load.
  function rehypeLazyMath() {
    let typeset: ReturnType<Typesetter> | null = null;
    return (tree: Root, file: Parameters<ReturnType<Typesetter>>[1]) => {
      if (!typeset && typesetter) typeset = typesetter(settings);
      if (typeset) return typeset(tree, file);
      if (hasMath(tree)) start().catch((error: unknown) => console.warn('math typesetter not loaded', error));
      return undefined;
    };
  }
  return {
    plugin: {
      name: 'katex',
      type: 'math',
      remarkPlugin: [remarkMath, { singleDollarTextMath: options.singleDollarTextMath ?? false }],
      rehypePlugin: [rehypeLazyMath],
      getStyles: () => 'katex/dist/katex.min.css',
    },
    load: start,
    ready: () => typesetter !== null,
    subscribe(listener) {
      if (typesetter) return () => undefined;
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
