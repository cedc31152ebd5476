/**
 * The approval kinds of the management tools that the base table does not carry. Both are asked at
 * the escalated level and never remembered: each guards a change the model could use to widen
 * what later turns may do.
 */
import { registerActionKind } from '../approvals/risk';

registerActionKind('agent_edit', {
  level: 'escalated',
  reason: "Changes an Agent preset's prompt, tools or skills; conversations bound to it follow from their next round",
});
registerActionKind('session_move', {
  level: 'escalated',
  reason: 'Moves a running conversation into a workspace with looser approval or sandbox rules',
});
