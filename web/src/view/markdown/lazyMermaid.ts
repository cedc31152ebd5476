/**
 * The diagram plugin with its library loaded on the first diagram. The library is the largest
 * part of the markdown renderer, and most answers draw none: loading it with the renderer would
 * keep it in memory from the first markdown warm-up on.
 */
import type { DiagramPlugin, MermaidInstance } from '@streamdown/mermaid';

type MermaidConfig = Parameters<MermaidInstance['initialize']>[0];
type Loader = () => Promise<DiagramPlugin>;

const loadPlugin: Loader = () => import('@streamdown/mermaid').then((m) => m.mermaid);

/**
 * A plugin that answers at once and loads the real one on its first render. Configuration given
 * before that is kept (the last one wins, as with the library's own) and applied once it has loaded.
 */
export function createLazyMermaid(load: Loader = loadPlugin): DiagramPlugin {
  let real: Promise<MermaidInstance> | null = null;
  let pendingConfig: MermaidConfig | undefined;
  const instance = (): Promise<MermaidInstance> => {
    real ??= load().then((plugin) => plugin.getMermaid(pendingConfig));
    // A failed load is tried again on the next diagram rather than failing every later one.
    real.catch(() => {
      real = null;
    });
    return real;
  };
  const lazy: MermaidInstance = {
    initialize(config) {
      if (real) void real.then((m) => m.initialize(config)).catch(() => undefined);
      else pendingConfig = config;
    },
    async render(id, source) {
      return (await instance()).render(id, source);
    },
  };
  return {
    name: 'mermaid',
    type: 'diagram',
    language: 'mermaid',
    getMermaid(config) {
      if (config) lazy.initialize(config);
      return lazy;
    },
  };
}

export const lazyMermaid = createLazyMermaid();
