/**
 * One assistant turn of one conversation: the local agent inside the desktop shell, else the
 * service's server agent or a direct chat (optionally after a client-driven web search). The
 * engine keeps one draft and hands every change to `onUpdate`; it never writes to the database.
 */
import { ActiveTurn, type TurnRouteRunner } from './turnEngineTurn';
import { localRoute } from './turnEngineLocal';
import { directRoute, serverAgentRoute } from './turnEngineRoutes';
import type { TurnOutcome, TurnRequest } from './turnEngineContract';

export type {
  FallBackReason,
  LocalAgentBinding,
  TurnApi,
  TurnOutcome,
  TurnRequest,
  TurnRoute,
} from './turnEngineContract';

/** The routes in the order a turn tries them; the direct chat always answers. */
const ROUTES: readonly TurnRouteRunner[] = [localRoute, serverAgentRoute, directRoute];

export async function runTurn(request: TurnRequest): Promise<TurnOutcome> {
  const turn = new ActiveTurn(request);
  turn.emit();
  for (const route of ROUTES) {
    const outcome = await route.run(turn);
    if (outcome) return outcome;
  }
  throw new Error('no route took the turn');
}
