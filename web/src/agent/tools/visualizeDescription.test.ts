import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { uiKitManifest, type UiKitManifest } from '../../preview/kit/manifest';
import type { PreviewOrigins } from '../../preview/previewOrigins';
import { TOOL_SCHEMAS } from './schemas';
import { islandImportList, visualizeDescription } from './visualizeDescription';

// Read from disk the way the native build reads it, not through the module under test.
const originsOnDisk = JSON.parse(
  readFileSync(resolve(__dirname, '../../preview/previewOrigins.json'), 'utf8'),
) as PreviewOrigins;

const offered = TOOL_SCHEMAS.visualize!.function.description ?? '';

describe('the visualize description', () => {
  test('names every origin the preview policy admits for scripts, styles and fonts', () => {
    const admitted = [...originsOnDisk.scriptCdns, originsOnDisk.fontStylesheet, originsOnDisk.fontFiles];
    expect(admitted.length).toBeGreaterThan(0);
    for (const origin of admitted) expect(offered).toContain(`\`${origin}\``);
    // Kit pages compile their utility classes; the model is told not to load the framework itself.
    expect(offered).not.toContain(originsOnDisk.utilityCssCdn);
    expect(offered).toContain('never load the utility-CSS framework from a CDN');
  });

  test('follows the origins list when it changes', () => {
    const changed: PreviewOrigins = {
      scriptCdns: ['https://scripts.example.org', 'https://more.example.net'],
      utilityCssCdn: 'https://css.example.org',
      fontStylesheet: 'https://fonts.example.org',
      fontFiles: 'https://font-files.example.org',
    };
    const text = visualizeDescription(changed);
    for (const origin of [...changed.scriptCdns, changed.fontStylesheet, changed.fontFiles])
      expect(text).toContain(origin);
    for (const origin of originsOnDisk.scriptCdns) expect(text).not.toContain(origin);
    expect(text).not.toContain(changed.utilityCssCdn);
  });

  test('is eleven paragraphs, from what a visual is for to the skill to read first', () => {
    const paragraphs = offered.split('\n');
    expect(paragraphs).toHaveLength(11);
    expect(paragraphs[0]).toMatch(/^Show a visual in the user's preview pane/);
    expect(paragraphs[6]).toContain('interactive islands');
    expect(paragraphs[8]).toContain('`bare: true`');
    expect(paragraphs[10]).toMatch(/^Read the skill `visualize`/);
  });

  test('offers islands exactly the modules the kit bundles carry', () => {
    const named = [...islandImportList(uiKitManifest).matchAll(/`([^`]+)`/g)].map((m) => m[1]!);
    const modules = Object.keys(uiKitManifest.modules);
    for (const name of named) {
      if (name === '@/components/ui/*') expect(modules.some((m) => m.startsWith('@/components/ui/'))).toBe(true);
      else expect(modules).toContain(name);
    }
    for (const module of modules)
      expect(
        named.includes(module) || (module.startsWith('@/components/ui/') && named.includes('@/components/ui/*')),
      ).toBe(true);
    for (const kind of ['react', 'react-dom/client', '@/lib/utils', 'lucide-react', 'recharts'])
      expect(named).toContain(kind);
    expect(offered).toContain(islandImportList(uiKitManifest));
  });

  test.each<[string, string[], string]>([
    ['only plain modules', ['react', 'recharts'], '`react`, `recharts`'],
    [
      'components folded into one pattern',
      ['react', '@/components/ui/button', '@/components/ui/card'],
      '`react`, `@/components/ui/*`',
    ],
  ])('island list: %s', (_, names, expected) => {
    const manifest: UiKitManifest = {
      ...uiKitManifest,
      modules: Object.fromEntries(names.map((n) => [n, { bundle: 'core' as const, classes: [] }])),
    };
    expect(islandImportList(manifest)).toBe(expected);
  });
});
