import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { closeFeedback } from '../feedback/opener';
import { FeedbackHost } from '../feedback/FeedbackHost';
import type { SessionMessage } from '../services';
import { ChatColumn } from './ChatColumn';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// The answers' rating actions open the feedback dialog on that answer of the current conversation.

const messages: SessionMessage[] = [
  { key: 'q1', role: 'user', content: 'first', status: 'done' },
  { key: 'a1', role: 'assistant', content: 'one', status: 'done' },
  { key: 'q2', role: 'user', content: 'second', status: 'done' },
  { key: 'a2', role: 'assistant', content: 'two', status: 'done' },
];

afterEach(() => act(() => closeFeedback()));

test('a bad rating opens the dialog on that answer; a streaming answer has no rating yet', async () => {
  const { rerender } = render(
    <>
      <ChatColumn sessionId="s" messages={messages} />
      <FeedbackHost />
    </>,
    { wrapper: shellRoot.Wrapper },
  );
  const answers = screen.getAllByTestId('message-assistant');
  expect(answers.map((a) => within(a).queryByTestId('message-rating') !== null)).toEqual([true, true]);
  const streaming: SessionMessage = { key: 'a3', role: 'assistant', content: 'th', status: 'streaming' };
  const third: SessionMessage = { key: 'q3', role: 'user', content: 'third', status: 'done' };
  rerender(
    <>
      <ChatColumn sessionId="s" messages={[...messages, third, streaming]} />
      <FeedbackHost />
    </>,
  );
  const last = screen.getAllByTestId('message-assistant').at(-1)!;
  expect(within(last).queryByTestId('message-rating')).toBeNull();
  // The first answer's row was rendered before the conversation grew; it still rates the current one.
  await act(async () => fireEvent.click(within(answers[0]!).getByTestId('message-rate-down')));
  const dialog = await screen.findByRole('dialog', { name: 'Feedback' }, { timeout: 15_000 });
  expect(within(dialog).getByTestId('feedback-summary').textContent).toMatch(/^2 messages/);
  fireEvent.click(within(dialog).getByTestId('feedback-preview-toggle'));
  expect(within(dialog).getByTestId('feedback-preview').textContent).toBe('## 我\nfirst\n\n## AI\none');
  fireEvent.change(within(dialog).getByTestId('feedback-scope'), { target: { value: 'session' } });
  // The whole conversation leaves out the answer still streaming.
  expect(within(dialog).getByTestId('feedback-summary').textContent).toMatch(/^5 messages/);
}, 30_000);

test('a good rating opens the dialog with its own title', async () => {
  render(
    <>
      <ChatColumn sessionId="s" messages={messages} />
      <FeedbackHost />
    </>,
    { wrapper: shellRoot.Wrapper },
  );
  const second = screen.getAllByTestId('message-assistant')[1]!;
  await act(async () => fireEvent.click(within(second).getByTestId('message-rate-up')));
  expect(await screen.findByRole('dialog', { name: 'Good answer this time?' }, { timeout: 15_000 })).toBeTruthy();
}, 30_000);

test('the end of a turn adds and removes nothing beside the answer', () => {
  // A sibling coming or going beside a long answer makes the engine restyle the whole answer, so
  // what the end of a turn brings (the rating, the summing-up status) comes inside fixed slots.
  const question: SessionMessage = { key: 'q', role: 'user', content: 'ask', status: 'done' };
  const answer = (status: SessionMessage['status']): SessionMessage => ({
    key: 'a',
    role: 'assistant',
    content: 'A long answer.',
    status,
  });
  const { rerender } = render(<ChatColumn sessionId="s" messages={[question, answer('streaming')]} />, {
    wrapper: shellRoot.Wrapper,
  });
  const row = screen.getByTestId('message-assistant');
  const turn = within(row).getByTestId('turn-view');
  const rowChildren = [...row.children];
  const turnChildren = [...turn.children];
  expect(within(row).queryByTestId('message-rating')).toBeNull();
  expect(within(turn).getByTestId('agent-status').getAttribute('data-status')).toBe('running');

  rerender(<ChatColumn sessionId="s" messages={[question, answer('done')]} />);
  expect(screen.getByTestId('message-assistant')).toBe(row);
  expect(within(row).getByTestId('message-rating')).toBeTruthy();
  expect(within(turn).queryByTestId('agent-status')).toBeNull();
  expect([...row.children]).toEqual(rowChildren);
  expect([...turn.children]).toEqual(turnChildren);
});
