/**
 * The approval kinds of the management tools that the base table does not carry. The first two
 * are asked at the escalated level and never remembered: each guards a change the model could use
 * to widen what later turns may do.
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

/**
 * Approving a QR sign-in hands the account to another machine, so it is always asked: the
 * approval mode, a hook's "allow" and the reviewer never decide it, and it is never remembered.
 */
export const DEVICE_SIGN_IN_KIND = 'device_sign_in';
registerActionKind(DEVICE_SIGN_IN_KIND, {
  level: 'critical',
  reason: "Signs another machine in to the user's account with full access",
});

/** The kinds every `ActionApprovals` asks the user about in every mode. */
export const ALWAYS_ASKED_KINDS: readonly string[] = [DEVICE_SIGN_IN_KIND];
