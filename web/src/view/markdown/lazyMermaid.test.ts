import { describe, expect, it, vi } from 'vitest';
import type { DiagramPlugin, MermaidInstance } from '@streamdown/mermaid';
import { createLazyMermaid, lazyMermaid } from './lazyMermaid';

type Config = Parameters<MermaidInstance['initialize']>[0];

/** A stand-in for the library: records what it was configured with and draws the source back. */
function fakePlugin() {
  const calls: string[] = [];
  let config: Config | undefined;
  const instance: MermaidInstance = {
    initialize(next) {
      config = next;
      calls.push(`initialize:${String(next.theme)}`);
    },
    async render(id, source) {
      calls.push(`render:${id}`);
      return Promise.resolve({ svg: `<svg data-theme="${String(config?.theme)}">${source}</svg>` });
    },
  };
  const plugin: DiagramPlugin = {
    name: 'mermaid',
    type: 'diagram',
    language: 'mermaid',
    getMermaid(next) {
      if (next) instance.initialize(next);
      return instance;
    },
  };
  return { plugin, calls };
}

describe('createLazyMermaid', () => {
  it('loads the library only when the first diagram is drawn, and once', async () => {
    const { plugin, calls } = fakePlugin();
    const load = vi.fn(() => Promise.resolve(plugin));
    const lazy = createLazyMermaid(load);
    const instance = lazy.getMermaid();
    expect(load).not.toHaveBeenCalled();
    const [a, b] = await Promise.all([instance.render('a', 'graph A'), lazy.getMermaid().render('b', 'graph B')]);
    expect(load).toHaveBeenCalledTimes(1);
    expect(a.svg).toContain('graph A');
    expect(b.svg).toContain('graph B');
    expect(calls).toEqual(['render:a', 'render:b']);
  });

  it.each([
    {
      name: 'configuration given before the load is applied when it arrives',
      steps: (lazy: DiagramPlugin) => {
        lazy.getMermaid({ theme: 'dark' });
        return lazy.getMermaid().render('d', 'graph D');
      },
      theme: 'dark',
    },
    {
      name: 'the last configuration before the load wins',
      steps: (lazy: DiagramPlugin) => {
        lazy.getMermaid({ theme: 'dark' });
        lazy.getMermaid().initialize({ theme: 'forest' });
        return lazy.getMermaid().render('d', 'graph D');
      },
      theme: 'forest',
    },
    {
      name: 'configuration given after the load reaches the library',
      steps: async (lazy: DiagramPlugin) => {
        await lazy.getMermaid().render('first', 'graph F');
        lazy.getMermaid({ theme: 'neutral' });
        return lazy.getMermaid().render('d', 'graph D');
      },
      theme: 'neutral',
    },
  ])('$name', async ({ steps, theme }) => {
    const { plugin } = fakePlugin();
    const lazy = createLazyMermaid(() => Promise.resolve(plugin));
    const { svg } = await steps(lazy);
    expect(svg).toBe(`<svg data-theme="${theme}">graph D</svg>`);
  });

  it('tries the load again on the next diagram after a failed one', async () => {
    const { plugin } = fakePlugin();
    const load = vi
      .fn<() => Promise<DiagramPlugin>>()
      .mockRejectedValueOnce(new Error('chunk failed'))
      .mockResolvedValue(plugin);
    const lazy = createLazyMermaid(load);
    await expect(lazy.getMermaid().render('a', 'graph A')).rejects.toThrow('chunk failed');
    await expect(lazy.getMermaid().render('b', 'graph B')).resolves.toEqual({
      svg: '<svg data-theme="undefined">graph B</svg>',
    });
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('reaches the real library on the first diagram', async () => {
    // Not a diagram of any kind: the library itself says so, which it can only once loaded.
    await expect(lazyMermaid.getMermaid().render('probe', 'not a diagram at all')).rejects.toThrow(
      /no diagram type detected/i,
    );
  }, 30_000);
});
