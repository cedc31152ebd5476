/**
 * Handing board work to the agent: the texts of the hand-offs (fix a run, fix a tile, ask, change,
 * build, fix the declaration) and `handOffToAgent`, which interjects into a busy current chat or
 * starts a turn in the current or a new one.
 */
import type { BoardView, LoadedBoard } from '../../../boards/host';
import type { BoardTile } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';

export type T = (key: string, params?: Record<string, unknown>) => string;

export interface HandOff {
  text: string;
  title: string;
}

const tileName = (tile: BoardTile) => tile.title ?? tile.id;

function runParams(run: BoardRun): string {
  const pairs = Object.entries(run.params).map(([k, v]) => `${k}=${v}`);
  return pairs.length ? ` (${pairs.join(', ')})` : '';
}

export function fixRunHandOff(t: T, board: LoadedBoard, run: BoardRun, now: number): HandOff {
  const action = board.manifest.actions.find((a) => a.id === run.action)?.title ?? run.title;
  const status = run.status === 'skipped' ? t('handOff.skipped') : `exit ${run.exitCode ?? '?'}`;
  const seconds = Math.max(1, Math.round(((run.finishedAt ?? now) - run.startedAt) / 1000));
  return {
    text: t('handOff.fixRun', {
      action,
      params: runParams(run),
      board: board.manifest.title,
      boardId: board.id,
      status,
      seconds,
      runId: run.id,
    }),
    title: t('handOff.fixRunTitle', { action }),
  };
}

export function fixTileHandOff(t: T, board: LoadedBoard, tile: BoardTile, problem: string): HandOff {
  return {
    text: t('handOff.fixTile', {
      tile: tileName(tile),
      tileId: tile.id,
      source: tile.data.join(', '),
      board: board.manifest.title,
      boardId: board.id,
      problem,
    }),
    title: t('handOff.fixTileTitle', { tile: tileName(tile) }),
  };
}

/** The problem a tile's "Fix with AI" reports: its source's error, else a shape mismatch. */
export function tileProblem(t: T, view: BoardView, tile: BoardTile): string {
  const source = tile.data[0];
  return (source !== undefined ? view.sources[source]?.error : undefined) ?? t('handOff.tileCannotShow');
}

export function askHandOff(t: T, board: LoadedBoard, question: string, tile?: BoardTile): HandOff {
  const text = tile
    ? t('handOff.askTile', {
        tile: tileName(tile),
        tileId: tile.id,
        board: board.manifest.title,
        boardId: board.id,
        question,
      })
    : t('handOff.askBoard', { board: board.manifest.title, boardId: board.id, question });
  return { text, title: [...question.trim()].slice(0, 40).join('') };
}

export function changeBoardHandOff(t: T, board: LoadedBoard, request: string): HandOff {
  return {
    text: t('handOff.changeBoard', { board: board.manifest.title, boardId: board.id }) + request,
    title: t('handOff.changeBoardTitle', { board: board.manifest.title }),
  };
}

export function buildBoardHandOff(t: T, what: string): HandOff {
  return { text: t('handOff.buildBoard', { what }), title: t('handOff.buildBoardTitle') };
}

export const DECLARATION_PROBLEMS_MAX = 8;

export function fixDeclarationHandOff(t: T, board: LoadedBoard): HandOff {
  const problems = board.problems
    .filter((p) => p.level === 'error')
    .slice(0, DECLARATION_PROBLEMS_MAX)
    .map((p) => `- ${p.where}: ${p.message}`);
  if (board.fatal && !problems.length) problems.push(`- board.json: ${board.fatal}`);
  return {
    text: [
      t('handOff.fixDeclaration', { board: board.manifest.title, boardId: board.id }),
      ...problems,
      t('handOff.fixDeclarationEnd'),
    ].join('\n'),
    title: t('handOff.fixTileTitle', { tile: board.manifest.title }),
  };
}

export interface HandOffDeps {
  /** Whether the conversation is running a turn now. */
  isBusy(sessionId: string): boolean;
  /** Adds the text to the running turn; absent when the chat cannot take interjections. */
  interject?(sessionId: string, text: string): unknown;
  /** Starts a turn (the board's prompt starter): "current" continues `activeSession` when it may. */
  start(input: {
    workspaceId: string;
    prompt: string;
    session: 'new' | 'current';
    title: string;
    activeSession?: string;
  }): Promise<{ sessionId: string }>;
  /** Reports a failed hand-off (one danger toast). */
  failed(error: unknown): void;
}

export interface HandOffInput extends HandOff {
  workspaceId: string;
  mode: 'current' | 'new';
  currentSessionId?: string | null;
}

/** Answers the conversation that got the text, or {} after reporting the failure. */
export async function handOffToAgent(deps: HandOffDeps, input: HandOffInput): Promise<{ sessionId?: string }> {
  try {
    const current = input.mode === 'current' ? (input.currentSessionId ?? undefined) : undefined;
    if (current && deps.isBusy(current) && deps.interject) {
      const taken = await deps.interject(current, input.text);
      if (taken === false) throw new Error('the conversation did not take the message');
      return { sessionId: current };
    }
    const { sessionId } = await deps.start({
      workspaceId: input.workspaceId,
      prompt: input.text,
      session: current ? 'current' : 'new',
      title: input.title,
      ...(current ? { activeSession: current } : {}),
    });
    return { sessionId };
  } catch (error) {
    deps.failed(error);
    return {};
  }
}
