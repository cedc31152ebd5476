/** The approval services a run uses. */
import type { ActionApprovals } from './actionApprovals';
import type { QuestionQueue } from './questions';
import type { ShellGate } from './shellGate';

export interface AgentApprovals {
  shell: ShellGate;
  actions: ActionApprovals;
  questions: QuestionQueue;
}
