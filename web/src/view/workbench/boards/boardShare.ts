/**
 * A board as a share: its text files (read through the host, at most 256 KiB), refused when any
 * looks like it holds a secret, else the share dialog's source with the board's commands listed
 * and disclosed.
 */
import type { BoardView } from '../../../boards/host';
import { displayBoardCommand } from '../../../boards/command';
import { scanBoardSecrets } from '../../../boards/exportBoard';
import { refreshText } from '../../../boards/render';
import { cutText } from '../../../preview/share/posterText';
import type { ShareSource } from '../../../preview/share/shareSources';
import type { T } from './handOff';

export const SHARE_FILES_MAX = 256 * 1024;
export const SHARE_EXCERPT_LINES = 7;

export interface BoardFileText {
  path: string;
  content: string;
}

export type BoardShareOffer = { ok: true; source: ShareSource } | { ok: false; hits: string[] };

export function boardShareOffer(
  view: BoardView,
  files: readonly BoardFileText[],
  t: T,
  lang?: string,
): BoardShareOffer {
  const encoder = new TextEncoder();
  const hits = scanBoardSecrets(Object.fromEntries(files.map((f) => [f.path, encoder.encode(f.content)])));
  if (hits.length) return { ok: false, hits };
  const { board } = view;
  const manifest = board.manifest;
  const tileTitle = (source: string) => manifest.tiles.find((tile) => tile.data.includes(source))?.title ?? source;
  const commands = [
    ...Object.values(manifest.data)
      .filter((s) => s.command)
      .map((s) => ({
        kind: 'data',
        id: s.id,
        title: tileTitle(s.id),
        command: displayBoardCommand(s.command!),
        refresh: refreshText(s, lang),
      })),
    ...manifest.actions
      .filter((a) => a.command || a.url)
      .map((a) => ({
        kind: 'action',
        id: a.id,
        title: a.title,
        command: a.command ? displayBoardCommand(a.command) : a.url!,
        ...(a.schedule ? { schedule: a.schedule } : {}),
        danger: a.danger,
      })),
  ];
  const manifestText = files.find((f) => f.path === 'board.json')?.content ?? '';
  const others = files.filter((f) => f.path !== 'board.json');
  const counts = { actions: manifest.actions.length, tiles: manifest.tiles.length };
  const summary = cutText(manifest.description || t('pane.share.summary', counts), 160);
  return {
    ok: true,
    source: {
      kind: 'board',
      confirm: false,
      draft: {
        kind: 'board',
        title: manifest.title,
        summary,
        payload: {
          v: 1,
          name: board.id,
          title: manifest.title,
          description: manifest.description ?? '',
          board: manifestText,
          files: others,
          commands,
        },
      },
      body: {
        type: 'skill',
        name: manifest.title,
        description: cutText(manifest.description || t('pane.share.posterDescription'), 200),
        whenToUse: '',
        whenToUseLabel: '',
        excerpt: commands
          .slice(0, SHARE_EXCERPT_LINES)
          .map((c) => `${c.kind === 'data' ? '◷' : '▶'} ${c.title} · ${cutText(c.command, 48)}`),
        tags: [t('pane.share.actions', { count: counts.actions }), t('pane.share.tiles', { count: counts.tiles })],
      },
      disclosure: [
        t('pane.share.commandsPublic', { count: commands.length }),
        t('pane.share.filesPublic', { count: files.length }),
        t('pane.share.nothingLocal'),
      ],
    },
  };
}
