// Utility CSS for kit pages, compiled in the page from the candidates a page uses. The compiler and
// its two style sheets load lazily, once.
import { scanClassCandidates } from './classes';
import { KIT_THEME_SOURCE } from './kitTheme';

interface Compiler {
  build(candidates: string[]): string;
}

let loading: Promise<() => Promise<Compiler>> | undefined;

function loadCompilerFactory(): Promise<() => Promise<Compiler>> {
  loading ??= (async () => {
    const [tw, frameworkCss, animateCss] = await Promise.all([
      import('tailwindcss'),
      import('tailwindcss/index.css?raw'),
      import('tw-animate-css/sheet.css?raw'),
    ]);
    const sheets: Record<string, string> = { tailwindcss: frameworkCss.default, 'tw-animate-css': animateCss.default };
    return () =>
      tw.compile(KIT_THEME_SOURCE, {
        base: '/',
        loadStylesheet: async (id: string, base: string) => {
          const content = sheets[id];
          if (content === undefined) throw new Error(`visual kit theme imports an unknown stylesheet: ${id}`);
          return { path: id, base, content };
        },
      });
  })();
  loading.catch(() => {
    loading = undefined;
  });
  return loading;
}

/** One compiler with the candidates it has seen; rebuilds only when a new one appears. */
export class KitCssBuilder {
  private readonly seen = new Set<string>();
  private css = '';
  private built = false;

  private constructor(private readonly compiler: Compiler) {}

  static async create(): Promise<KitCssBuilder> {
    const make = await loadCompilerFactory();
    return new KitCssBuilder(await make());
  }

  update(text: string, extra: Iterable<string> = []): string {
    const before = this.seen.size;
    scanClassCandidates(text, this.seen);
    for (const c of extra) this.seen.add(c);
    if (!this.built || this.seen.size !== before) {
      this.css = this.compiler.build([...this.seen]);
      this.built = true;
    }
    return this.css;
  }
}
