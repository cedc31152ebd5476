/**
 * How eagerly the agent publishes visual pages: the level vocabulary and the model-facing reminders
 * the agent loop inserts (the level's standing instruction, the stale-page nudge, the turn-end check).
 */
import { STORED_VISUAL_LEVELS, normalizeVisualLevel, type VisualLevel } from './uiSettings';

export { STORED_VISUAL_LEVELS, normalizeVisualLevel, type VisualLevel };

/** What the level picker offers; "off" switches the tool off instead of being stored. */
export const VISUAL_LEVELS = ['off', 'minimal', 'simple', 'detailed'] as const;
export type VisualLevelChoice = (typeof VISUAL_LEVELS)[number];

export function isStoredVisualLevel(value: unknown): value is VisualLevel {
  return (STORED_VISUAL_LEVELS as readonly unknown[]).includes(value);
}

const wrap = (text: string) => `<system_reminder>\n${text}\n</system_reminder>`;

const LEVEL_TEXT: Record<VisualLevel, string> = {
  detailed:
    'Visualization level: detailed (chosen by the user). The preview pane is a live picture of a multi-step task, not only the final deliverable. WHEN: the task has several moving parts. As soon as you understand the goal, publish a page: `lede` saying what you are finding out, the plan as `progress`, and a figure of the system or problem if there is one. After every meaningful step update its step (state, a one-line result, a rich `detail` for the current step), in the same batch as your next tool call. When your understanding changes, rewrite `lede`, the figure or the section the finding belongs to (group by topic; never append a "latest findings" section). Finish with `status: "done"` and the conclusion in `lede`; in that call remove sections that describe an earlier state and mark or remove every step. DO NOT: greetings, acknowledgements, one-line answers, ordinary code edits, targeted debugging, or a visual that only restates the last tool result as text. An explicit request from the user always wins.',
  simple:
    'Visualization level: simple (chosen by the user). Draw the key pictures of a task, not the process of getting there. WHEN: once the subject of a multi-step task has a shape (an architecture, a flow, where things fail, options against criteria), and again with the outcome; when you are about to dump a large table or diagram into markdown, use `visualize` instead. Keep `progress` at milestones only. If a page already exists, send only what changed and keep it the current state. DO NOT: small talk, quick answers, ordinary edits, targeted debugging, intermediate tool results, updating after every command. At most a few versions per task. An explicit request from the user always wins.',
  minimal:
    'Visualization level: minimal (chosen by the user). Only when the answer is a standalone analytical artifact, or the user asks for a visual. If you are about to dump a comparison table, an architecture or flow diagram, a chart, or a table of more than a handful of rows into markdown, call `visualize` instead. WHEN: complex architecture or flows; how a mechanism works; comparisons across many dimensions; data that needs a chart; audits, reviews or inspections with categorized findings. Lead with the conclusion in `lede` and a figure that shows the structure; the details go in sections. DO NOT: greetings, one-line answers, code fixes, PRs, targeted debugging, process narration, or a short answer that already reads clearly in a few sentences. At most one visual per task unless the user asks again or the subject changed substantially.',
};

/** The level's standing instruction, appended to the user's message of a top-level turn. */
export function visualLevelReminder(level: VisualLevel): string {
  return wrap(LEVEL_TEXT[normalizeVisualLevel(level)]);
}

const CONTINUE_QUIETLY = 'If nothing changed, just continue. Do not mention this reminder to the user.';

/** The detailed level's nudge when the page has not followed the work for `steps` steps. */
export function staleVisualReminder(steps: number, hasVisual: boolean): string {
  const text = hasVisual
    ? `Visualization level is detailed, and the visual has not been updated in the last ${steps} steps. If a step finished or your understanding changed, update the page with \`visualize\` (usually just the step in \`progress\`, plus \`lede\` or a section if the conclusion moved) in the same batch as your next tool call; do not spend a separate step on it.`
    : `Visualization level is detailed, but there is no visual for this task yet after ${steps} steps. Publish one with \`visualize\` (\`lede\` with what you have found so far, the plan as \`progress\`, and a figure of the problem) in the same batch as your next tool call.`;
  return wrap(`${text}\n${CONTINUE_QUIETLY}`);
}

const TURN_END_CLOSE =
  "After that call, end your turn with one short sentence in the user's language, without repeating your reply. Do not mention this reminder.";

/** The check sent once when a turn ends while its visual is unfinished or contradicts itself. */
export function turnEndVisualReminder(problems: readonly string[] = []): string {
  if (problems.length)
    return wrap(
      [
        'Your turn is ending, and the finished visual contradicts itself:',
        ...problems.map((problem) => `- ${problem}`),
        `Fix these with one \`visualize\` call (send only what changes). ${TURN_END_CLOSE}`,
      ].join('\n'),
    );
  return wrap(
    `Your turn is ending, but the visual still shows work in progress. Finish it with one \`visualize\` call: if the work is done, publish the result (the figure and sections you described, the conclusion in \`lede\`, every step marked, \`status: "done"\`); if you are stopping to wait for the user, set \`status\` to "decide" or "blocked" and mark the steps as they are. ${TURN_END_CLOSE}`,
  );
}
