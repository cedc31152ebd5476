import type { HtmlTagDescriptor, Plugin } from 'vite';

/**
 * Asks for the main module, the modules it imports and its style sheet as the page starts. The
 * entry imports the main module only once the settings storage and the texts are in place (its
 * static imports create the stores), so without these hints its fetch would begin only then.
 * A module preload fetches and parses a module and leaves its evaluation to the import.
 */
export function preloadMain(entry = 'src/main.tsx'): Plugin {
  let base = '/';
  return {
    name: 'qv-preload-main',
    apply: 'build',
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle ?? {};
        // A dynamic entry's chunk can lose its facade when rollup merges it, so it is found by the
        // modules it holds.
        const main = Object.values(bundle).find(
          (c) => c.type === 'chunk' && c.isDynamicEntry && c.moduleIds.some((id) => id.endsWith(`/${entry}`)),
        );
        if (!main || main.type !== 'chunk') throw new Error(`no chunk for ${entry} to preload`);
        // The entry itself is already loading.
        const imported = main.imports.filter((file) => {
          const chunk = bundle[file];
          return !(chunk?.type === 'chunk' && chunk.isEntry);
        });
        const scripts = [main.fileName, ...imported];
        const sheets = [...(main.viteMetadata?.importedCss ?? [])];
        return [
          ...scripts.map((file): HtmlTagDescriptor => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `${base}${file}` },
            injectTo: 'head',
          })),
          ...sheets.map((file): HtmlTagDescriptor => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'style', crossorigin: true, href: `${base}${file}` },
            injectTo: 'head',
          })),
        ];
      },
    },
  };
}
