// The kit's runtime inside a preview frame: the module registry islands require from, and the
// island runner that mounts each compiled island with an error card instead of a blank hole.
import type * as ReactNs from 'react';
import type * as ReactDomClientNs from 'react-dom/client';

export interface QvKit {
  define(name: string, module: unknown): void;
  has(name: string): boolean;
  require(name: string): unknown;
  island(index: number, factory: IslandFactory, target: string | null): void;
}

export type IslandFactory = (
  require: (name: string) => unknown,
  exports: Record<string, unknown>,
  module: { exports: Record<string, unknown> },
) => void;

type KitWindow = Window & { __qvKit?: QvKit; __qvKitText?: { islandError?: string }; console: Console };

// Looked up in the kit's own registry at run time.
const TOOLTIP_MODULE = '@/components/ui/tooltip';
const DEFAULT_ISLAND_ERROR = 'This part could not be rendered';

// The classes of the error card; the page's compiled CSS always carries them.
export const ERROR_CARD_CLASSES = {
  card: 'container !container static rounded-lg border border-destructive/40 bg-destructive/10 p-3 text-sm text-destructive',
  title: 'font-medium',
  detail: 'mt-1 font-mono text-xs opacity-80 break-all',
};

export function kitOf(win: Window): QvKit {
  const w = win as KitWindow;
  if (!w.__qvKit) w.__qvKit = createKit(w);
  return w.__qvKit;
}

function islandErrorTitle(win: KitWindow): string {
  const text = win.__qvKitText?.islandError;
  return typeof text === 'string' && text ? text : DEFAULT_ISLAND_ERROR;
}

function createKit(win: KitWindow): QvKit {
  const modules = new Map<string, unknown>();
  const queued: Array<() => void> = [];
  const doc = win.document;
  let waiting = doc.readyState === 'loading';
  if (waiting) {
    doc.addEventListener('DOMContentLoaded', () => {
      waiting = false;
      for (const run of queued.splice(0)) run();
    });
  }

  const require = (name: string): unknown => {
    if (!modules.has(name)) throw new Error(`Module "${name}" is not in the visual UI kit`);
    return modules.get(name);
  };

  const errorCard = (mount: Element, message: string) => {
    const card = doc.createElement('div');
    card.className = ERROR_CARD_CLASSES.card;
    card.setAttribute('role', 'alert');
    const title = doc.createElement('div');
    title.className = ERROR_CARD_CLASSES.title;
    title.textContent = islandErrorTitle(win);
    const detail = doc.createElement('div');
    detail.className = ERROR_CARD_CLASSES.detail;
    detail.textContent = message;
    card.append(title, detail);
    mount.replaceChildren(card);
  };

  const report = (index: number, err: unknown, componentStack?: string) => {
    const e = err instanceof Error ? err : new Error(String(err));
    // "at Broken (…)" in V8 stacks, "Broken@…" in WebKit's; "at Object.x" names no component.
    const where = /(?:\bat |^)([A-Z][\w$]*)(?: \(|@|\s*$)/m.exec(componentStack ?? e.stack ?? '');
    win.console.error(`[visual island ${index + 1}] ${e.name}: ${e.message}${where ? ` (in ${where[1]})` : ''}`);
    return e.message;
  };

  const run = (index: number, factory: IslandFactory, target: string | null) => {
    const placeholder = doc.querySelector(`[data-qv-island="${index}"]`);
    let mount: Element | null = placeholder;
    if (target) {
      try {
        mount = doc.querySelector(target);
      } catch (_) {
        mount = null;
      }
      if (!mount) {
        const message = `data-target "${target}" matches no element`;
        report(index, new Error(message));
        if (placeholder) errorCard(placeholder, message);
        return;
      }
    }
    if (!mount) return;
    const module = { exports: {} as Record<string, unknown> };
    try {
      factory(require, module.exports, module);
    } catch (err) {
      errorCard(mount, report(index, err));
      return;
    }
    const exported = module.exports.default;
    if (exported === undefined) return;
    const React = require('react') as typeof ReactNs;
    const { createRoot } = require('react-dom/client') as typeof ReactDomClientNs;
    let element: ReactNs.ReactElement;
    if (React.isValidElement(exported)) element = exported;
    else if (typeof exported === 'function') element = React.createElement(exported as ReactNs.FC);
    else {
      errorCard(mount, report(index, new Error('the default export is neither an element nor a component')));
      return;
    }
    const { TooltipProvider } = require(TOOLTIP_MODULE) as {
      TooltipProvider: ReactNs.FC<{ delayDuration: number; children?: ReactNs.ReactNode }>;
    };
    const host = mount;
    class Boundary extends React.Component<{ children: ReactNs.ReactNode }, { error: string | null }> {
      override state = { error: null as string | null };
      static getDerivedStateFromError(err: unknown) {
        return { error: err instanceof Error ? err.message : String(err) };
      }
      override componentDidCatch(err: unknown, info: ReactNs.ErrorInfo) {
        report(index, err, info.componentStack ?? undefined);
      }
      override render() {
        if (this.state.error === null) return this.props.children;
        return React.createElement(
          'div',
          { className: ERROR_CARD_CLASSES.card, role: 'alert' },
          React.createElement('div', { className: ERROR_CARD_CLASSES.title }, islandErrorTitle(win)),
          React.createElement('div', { className: ERROR_CARD_CLASSES.detail }, this.state.error),
        );
      }
    }
    try {
      createRoot(host).render(
        React.createElement(TooltipProvider, { delayDuration: 200 }, React.createElement(Boundary, null, element)),
      );
    } catch (err) {
      errorCard(host, report(index, err));
    }
  };

  return {
    define: (name, module) => void modules.set(name, module),
    has: (name) => modules.has(name),
    require,
    island: (index, factory, target) => {
      if (waiting) queued.push(() => run(index, factory, target));
      else run(index, factory, target);
    },
  };
}

/** The icon set as islands see it: an unknown icon warns and draws a placeholder. */
export function forgivingIcons<T extends object>(icons: T, placeholder: unknown, warn: (msg: string) => void): T {
  return new Proxy(icons, {
    get(target, prop, receiver) {
      const value: unknown = Reflect.get(target, prop, receiver);
      if (value !== undefined || typeof prop !== 'string' || !/^[A-Z]/.test(prop)) return value;
      warn(`visual kit: unknown icon "${prop}", drawing a placeholder`);
      return placeholder;
    },
  });
}
