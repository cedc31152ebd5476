import {
  isStoredVisualLevel,
  normalizeVisualLevel,
  staleVisualReminder,
  turnEndVisualReminder,
  visualLevelReminder,
} from './visualLevel';

test.each([
  ['off', false, 'minimal'],
  ['minimal', true, 'minimal'],
  ['simple', true, 'simple'],
  ['detailed', true, 'detailed'],
  ['basic', false, 'minimal'],
  [undefined, false, 'minimal'],
])('level %s: stored %s, normalised %s', (value, stored, normalized) => {
  expect([isStoredVisualLevel(value), normalizeVisualLevel(value)]).toEqual([stored, normalized]);
});

test.each(['minimal', 'simple', 'detailed'] as const)('the %s instruction is wrapped and names its level', (level) => {
  const text = visualLevelReminder(level);
  expect(text.startsWith(`<system_reminder>\nVisualization level: ${level} (chosen by the user).`)).toBe(true);
  expect(text.endsWith('\n</system_reminder>')).toBe(true);
  expect(text).toMatch(/WHEN:[\s\S]*DO NOT:/);
});

test('the stale nudge states the step count, with and without a visual', () => {
  const withVisual = staleVisualReminder(7, true);
  const without = staleVisualReminder(7, false);
  expect(withVisual).toContain('has not been updated in the last 7 steps');
  expect(without).toContain('no visual for this task yet after 7 steps');
  for (const text of [withVisual, without]) {
    expect(text).toMatch(
      /^<system_reminder>\n[\s\S]*\nIf nothing changed, just continue\. Do not mention this reminder to the user\.\n<\/system_reminder>$/,
    );
  }
});

test('the turn-end check lists problems in order, one line each', () => {
  const lines = turnEndVisualReminder(['step 2 is done but marked running', 'lede says 3 causes, sections show 2'])
    .split('\n')
    .slice(1, 4);
  expect(lines).toEqual([
    'Your turn is ending, and the finished visual contradicts itself:',
    '- step 2 is done but marked running',
    '- lede says 3 causes, sections show 2',
  ]);
  const unfinished = turnEndVisualReminder();
  expect(unfinished).toContain('still shows work in progress');
  expect(unfinished).not.toContain('\n- ');
  expect(unfinished.endsWith('Do not mention this reminder.\n</system_reminder>')).toBe(true);
});

test.each([
  [
    'detailed guidance',
    () => visualLevelReminder('detailed'),
    'not only the final deliverable. WHEN: the task has several moving parts. As soon as you understand the goal, publish a page:',
  ],
  [
    'simple guidance',
    () => visualLevelReminder('simple'),
    'Draw the key pictures of a task, not the process of getting there.',
  ],
  [
    'minimal guidance',
    () => visualLevelReminder('minimal'),
    'audits, reviews or inspections with categorized findings. Lead with the conclusion',
  ],
  [
    'stale nudge',
    () => staleVisualReminder(5, true),
    'Visualization level is detailed, and the visual has not been updated in the last 5 steps.',
  ],
  [
    'turn-end check with problems',
    () => turnEndVisualReminder(['x']),
    '- x\nFix these with one `visualize` call (send only what changes). After that call, end your turn',
  ],
])('the %s reads as written for the model', (_, text, phrase) => {
  expect(text()).toContain(phrase);
});
