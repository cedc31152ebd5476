import { isAwaitingAnswer } from './awaitingAnswer';

const pending = [
  { id: 'a', sessionId: 's1', toolId: 't1', questions: [], claimed: false, restored: false },
  { id: 'b', sessionId: 's2', toolId: 't2', questions: [], claimed: true, restored: true },
];

test.each([
  ['a session with a live question', 's1', true],
  ['a session with a restored question', 's2', true],
  ['a session without one', 's3', false],
  ['a live question is not a restored tool call', ['t1'], false],
  ['a restored tool call', ['t9', 't2'], true],
  ['no tool ids', [], false],
])('%s', (_name, target, expected) => {
  expect(isAwaitingAnswer(pending, target)).toBe(expected);
});
