/** The reviewer seam: the automatic reviewer decides in mode "auto"; without one the user is asked. */
import type { ApprovalMode } from '../turn/workspace';
import { approvalGate, type Gate, type RiskLevel } from './risk';

export interface ReviewVerdict {
  verdict: 'allow' | 'escalate' | 'deny';
  reason?: string;
}

export type Reviewer = (request: Record<string, unknown>, signal?: AbortSignal) => Promise<ReviewVerdict>;

export async function reviewGate(options: {
  mode: ApprovalMode;
  risk: RiskLevel;
  signal?: AbortSignal;
  review: Record<string, unknown>;
  reviewer: Reviewer | null;
}): Promise<{ gate: Gate; verdict?: ReviewVerdict }> {
  const gate = approvalGate(options.risk, options.mode);
  if (gate !== 'review') return { gate };
  let verdict: ReviewVerdict;
  try {
    verdict = options.reviewer
      ? await options.reviewer(options.review, options.signal)
      : { verdict: 'escalate', reason: 'No reviewer is available' };
  } catch (error) {
    verdict = { verdict: 'escalate', reason: error instanceof Error ? error.message : String(error) };
  }
  if (verdict.verdict === 'allow' && !options.signal?.aborted) return { gate: 'run', verdict };
  return { gate: 'ask', verdict };
}
