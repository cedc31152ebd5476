/** The visual page of each conversation, kept by the visualize tool and read by the turn-end check. */
import { finalCheckVisualPage } from '../../preview/visual/render';
import { visualInProgress, type VisualState } from '../../preview/visual/visualizeCall';

const NO_SESSION = '__no_session__';

/** The key of a conversation's page; a tool run outside any conversation has one of its own. */
export const keyOf = (sessionId: string | undefined) => sessionId || NO_SESSION;

/** The visual page of each conversation as this process holds it, rebuilt from the history per turn. */
export class VisualPages {
  readonly states = new Map<string, VisualState>();

  /** What the agent loop asks at the end of a turn: is there a page, is it unfinished, does it contradict itself. */
  status(sessionId: string): { exists: boolean; inProgress: boolean; problems: string[] } {
    const state = this.states.get(keyOf(sessionId));
    if (!state) return { exists: false, inProgress: false, problems: [] };
    return { exists: true, inProgress: visualInProgress(state.page), problems: finalCheckVisualPage(state.page) };
  }
}
