/**
 * How eagerly the agent publishes visual pages: the level vocabulary and the model-facing reminders
 * the agent loop inserts (the level's standing instruction, the stale-page nudge, the turn-end check).
 */
import { STORED_VISUAL_LEVELS, normalizeVisualLevel, type VisualLevel } from './uiSettings';

export { STORED_VISUAL_LEVELS, normalizeVisualLevel, type VisualLevel };

/** What the level picker offers; "off" switches the tool off instead of being stored. */
export const VISUAL_LEVELS = ['off', 'minimal', 'simple', 'detailed'] as const;
export type VisualLevelChoice = (typeof VISUAL_LEVELS)[number];

export function isVisualLevel(value: unknown): value is VisualLevelChoice {
  return (VISUAL_LEVELS as readonly unknown[]).includes(value);
}

export function isStoredVisualLevel(value: unknown): value is VisualLevel {
  return (STORED_VISUAL_LEVELS as readonly unknown[]).includes(value);
}

/** The refusal of a level outside the vocabulary. */
export const unknownVisualLevelText = (value: unknown) => `Unknown visual level: ${String(value)}`;

const wrap = (text: string) => `<system_reminder>\n${text}\n</system_reminder>`;

const LEVEL_TEXT: Record<VisualLevel, string> = {
  detailed: [
    'Visualization level: detailed (chosen by the user).',
    'The preview pane is a live picture of a multi-step task, not only of its final deliverable.',
    'WHEN: the task has several moving parts. Publish a page as soon as the goal is understood: `lede` with what is being found out, the plan as `progress`, and a figure of the system or problem when there is one. After every meaningful step, update that step (its state, a one-line result, a rich `detail` for the current step) in the same batch as the next tool call. When your understanding changes, rewrite `lede`, the figure or the section the finding belongs to, grouped by topic, never as an appended section of latest findings. Finish with `status: "done"` and the conclusion in `lede`, removing sections that describe an earlier state and marking or removing every step.',
    'DO NOT: visualize greetings, acknowledgements, one-line answers, ordinary code edits, targeted debugging, or a visual that only restates the last tool result.',
    'An explicit request from the user always wins.',
  ].join('\n'),
  simple: [
    'Visualization level: simple (chosen by the user).',
    'Draw the key pictures of a task, not the process.',
    'WHEN: once the subject of a multi-step task has a shape (an architecture, a flow, where things fail, options against criteria), and again with the outcome. Use `visualize` instead of dumping a large table or diagram into markdown. Keep `progress` at milestones. When a page exists, send only what changed, so that the page shows the current state.',
    'DO NOT: visualize small talk, quick answers, ordinary edits, targeted debugging, intermediate tool results, or send updates after every command.',
    'At most a few versions per task; an explicit request from the user always wins.',
  ].join('\n'),
  minimal: [
    'Visualization level: minimal (chosen by the user).',
    'WHEN: only when the answer is a standalone analytical artifact or the user asks for a visual. Instead of dumping a comparison table, an architecture or flow diagram, a chart, or a table of more than a handful of rows into markdown, call `visualize`. This covers complex architecture or flows, how a mechanism works, comparisons across many dimensions, data that needs a chart, and audits, reviews or inspections with categorised findings: lead with the conclusion in `lede` and a figure of the structure, with the details in sections.',
    'DO NOT: visualize greetings, one-line answers, code fixes, pull requests, targeted debugging, process narration, or a short answer that already reads clearly.',
    'At most one visual per task, unless the user asks again or the subject changed substantially.',
  ].join('\n'),
};

/** The level's standing instruction, appended to the user's message of a top-level turn. */
export function visualLevelReminder(level: VisualLevel): string {
  return wrap(LEVEL_TEXT[normalizeVisualLevel(level)]);
}

/** The highest step of a visualize call that did not fail; 0 when there is none. */
export function lastVisualStep(entries: readonly { name: string; status?: string; step?: number }[]): number {
  let last = 0;
  for (const entry of entries) {
    if (entry.name !== 'visualize' || entry.status === 'failed') continue;
    last = Math.max(last, entry.step ?? 0);
  }
  return last;
}

const CONTINUE_QUIETLY = 'If nothing changed, just continue. Do not mention this reminder to the user.';

/** The detailed level's nudge when the page has not followed the work for `steps` steps. */
export function staleVisualReminder(steps: number, hasVisual: boolean): string {
  const text = hasVisual
    ? `The visualization level is detailed, and the visual has not been updated in the last ${steps} steps. If a step finished or your understanding changed, update the page with \`visualize\` (usually just the step in \`progress\`, plus \`lede\` or a section when the conclusion moved) in the same batch as your next tool call, without spending a separate step on it.`
    : `The visualization level is detailed, but there is no visual for this task yet after ${steps} steps. Publish one with \`visualize\` (\`lede\` with what was found so far, the plan as \`progress\`, a figure of the problem) in the same batch as your next tool call.`;
  return wrap(`${text}\n${CONTINUE_QUIETLY}`);
}

/** The check sent once when a turn ends while its visual is unfinished or contradicts itself. */
export function turnEndVisualReminder(problems: readonly string[] = []): string {
  const head = problems.length
    ? [
        'Your turn is ending, and the finished visual contradicts itself:',
        ...problems.map((problem) => `- ${problem}`),
        'Fix these with one `visualize` call that sends only what changes.',
      ]
    : [
        'Your turn is ending, but the visual still shows work in progress. Finish it with one `visualize` call: when the work is done, publish the result (the figure and sections described, the conclusion in `lede`, every step marked, `status: "done"`); when you are stopping to wait for the user, set `status` to "decide" or "blocked" and mark the steps as they are.',
      ];
  return wrap(
    [
      ...head,
      "After that call, end the turn with one short sentence in the user's language, without repeating your reply.",
      'Do not mention this reminder.',
    ].join('\n'),
  );
}
