import type { BoardView } from '../../../boards/host';
import { parseBoardManifest } from '../../../boards/manifest';
import { t as translate } from '../../../core/i18n/i18n';
import { boardShareOffer } from './boardShare';

const t = (key: string, params?: Record<string, unknown>) => translate(`boards:${key}`, params);

function view(manifest: unknown): BoardView {
  const parsed = parseBoardManifest(JSON.stringify(manifest), 'ops');
  return { board: { id: 'ops', key: 'w::/r::ops', manifest: parsed.manifest } } as unknown as BoardView;
}

const MANIFEST = {
  title: 'Ops',
  data: {
    up: {
      run: 'curl -s https://status.example.com/api/v2/summary.json?include=components',
      refresh: 'background',
      every: '5m',
    },
    notes: { file: 'notes.md' },
  },
  tiles: [
    { id: 'health', title: 'Health', view: 'status', data: 'up' },
    { id: 'notes', view: 'markdown', data: 'notes' },
  ],
  actions: [
    { id: 'deploy', title: 'Deploy', run: ['./scripts/deploy.sh'], danger: true },
    { id: 'docs', title: 'Docs', url: 'https://example.com/docs' },
    { id: 'ask', title: 'Ask', prompt: 'Summarize' },
  ],
};

describe('sharing a board', () => {
  it('refuses when a file looks like it holds a secret, naming where', () => {
    const files = [
      { path: 'board.json', content: JSON.stringify(MANIFEST) },
      { path: 'scripts/deploy.sh', content: '#!/bin/sh\npassword="hunter2hunter2"\n' },
    ];
    expect(boardShareOffer(view(MANIFEST), files, t)).toEqual({
      ok: false,
      hits: ['scripts/deploy.sh:2 · password assignment'],
    });
  });

  it('lists every command and link, discloses them and the files, and describes the poster', () => {
    const files = [
      { path: 'board.json', content: JSON.stringify(MANIFEST) },
      { path: 'scripts/deploy.sh', content: 'echo deploy\n' },
    ];
    const offer = boardShareOffer(view(MANIFEST), files, t, 'en-US');
    if (!offer.ok) throw new Error('refused');
    const { draft, body, disclosure } = offer.source;
    expect(draft.summary).toBe('3 actions · 2 tiles');
    expect(draft.payload).toMatchObject({
      v: 1,
      name: 'ops',
      title: 'Ops',
      board: JSON.stringify(MANIFEST),
      files: [{ path: 'scripts/deploy.sh', content: 'echo deploy\n' }],
    });
    expect(draft.payload.commands).toEqual([
      {
        kind: 'data',
        id: 'up',
        title: 'Health',
        command: 'curl -s https://status.example.com/api/v2/summary.json?include=components',
        refresh: 'Background · every 5 min',
      },
      { kind: 'action', id: 'deploy', title: 'Deploy', command: './scripts/deploy.sh', danger: true },
      { kind: 'action', id: 'docs', title: 'Docs', command: 'https://example.com/docs', danger: false },
    ]);
    expect(body).toMatchObject({
      name: 'Ops',
      description: 'A workspace board: one-click actions and the data you check often',
      tags: ['3 actions', '2 tiles'],
    });
    expect((body as { excerpt: string[] }).excerpt).toEqual([
      '◷ Health · curl -s https://status.example.com/api/v2/summar…',
      '▶ Deploy · ./scripts/deploy.sh',
      '▶ Docs · https://example.com/docs',
    ]);
    expect(disclosure).toEqual([
      "All 3 commands are public; they run under the installer's own approval setting",
      '2 text files from the board folder are public',
      'No local data, run history or secret parameter values; anything that looks like a key is blocked',
    ]);
  });
});
