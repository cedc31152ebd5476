import type { LayerRules } from './check';

/**
 * The layers of the web half, lowest first: `core` knows nothing of React or of the agent; `model`
 * depends on `core`; `preview` (the preview frames, their bootstrap and pages) on `core` and
 * `model`; `agent` on `core`, `model` and `preview`; `migration` (other tools' sessions brought in)
 * on those three; `skills` (the skill manuals, the skills store and project skills) on those
 * four; `boards` (workspace boards: manifest, host, runs, renderer) on those and `remote`; `remote` (remote control: the relay link, push outlets) on `core`, `model` and `agent`;
 * `view` and `shell` (the screens) on everything below; feature pages such as `mcp` sit
 * above the shell they live in; `boot` wires them all; the
 * entry files directly in `src` start the page.
 */
export const WEB_LAYERS: LayerRules = {
  layers: {
    locales: [],
    core: ['locales'],
    model: ['core', 'locales'],
    preview: ['core', 'model', 'locales'],
    agent: ['core', 'model', 'preview', 'locales'],
    migration: ['core', 'model', 'preview', 'agent', 'locales'],
    remote: ['core', 'model', 'preview', 'agent', 'locales'],
    skills: ['core', 'model', 'preview', 'agent', 'locales'],
    boards: ['core', 'model', 'preview', 'agent', 'remote', 'skills', 'locales'],
    view: ['core', 'model', 'preview', 'agent', 'migration', 'remote', 'skills', 'boards', 'locales'],
    shell: ['core', 'model', 'preview', 'agent', 'migration', 'remote', 'skills', 'boards', 'view', 'locales'],
    mcp: ['core', 'model', 'preview', 'agent', 'migration', 'remote', 'skills', 'boards', 'view', 'shell', 'locales'],
    boot: [
      'core',
      'model',
      'preview',
      'agent',
      'migration',
      'remote',
      'skills',
      'boards',
      'view',
      'shell',
      'mcp',
      'locales',
    ],
    '': [
      'core',
      'model',
      'preview',
      'agent',
      'migration',
      'remote',
      'skills',
      'boards',
      'view',
      'shell',
      'mcp',
      'boot',
      'locales',
    ],
  },
  forbiddenPackages: {
    core: {
      packages: [
        'react',
        'react/',
        'react-dom',
        'react-dom/',
        'react-i18next',
        'zustand',
        'zustand/react',
        'zustand/middleware',
        '@tanstack/',
        'lucide-react',
        'radix-ui',
      ],
      reason: 'src/core knows nothing of React (zustand/vanilla is fine)',
    },
  },
  wiring: {
    importers: ['boot'],
    reason: "a layer's wiring is called by the composition root in src/boot only",
  },
  // Imports tolerated until the code around them is reshaped; this list may only shrink.
  exceptions: [],
};
