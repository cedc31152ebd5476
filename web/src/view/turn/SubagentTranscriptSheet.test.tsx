import { cleanup, render, screen } from '@testing-library/react';
import { SubagentTranscriptSheet } from './SubagentTranscriptSheet';
import { subagentTranscriptOf } from './subagentTranscript';

afterEach(cleanup);

describe('subagent transcript sheet', () => {
  test('an empty, truncated transcript of a running subagent says so, with the meta line', () => {
    render(
      <SubagentTranscriptSheet
        open
        onOpenChange={() => undefined}
        transcript={{ content: '', tools: [], truncated: true }}
        meta={{ toolCalls: 1 }}
        running
      />,
    );
    expect(screen.getByTestId('subagent-transcript-empty').textContent).toBe(
      'The subagent has not produced anything yet.',
    );
    expect(screen.getByTestId('subagent-transcript-truncated')).toBeTruthy();
    expect(screen.getByTestId('subagent-transcript-meta').textContent).toBe('1 tool call · running');
    expect(screen.getAllByRole('heading')[0]!.textContent).toBe('Subagent transcript');
  });

  test.each([
    [undefined, undefined],
    [{ subTranscript: 'plain text' }, undefined],
    [{ subTranscript: { content: 'x', tools: 'bad' } }, { content: 'x', tools: [] }],
    [{ subTranscript: { content: 'x', tools: [], truncated: true } }, { content: 'x', tools: [], truncated: true }],
  ])('reads the stored transcript of %j', (meta, expected) => {
    expect(subagentTranscriptOf(meta as Record<string, unknown> | undefined)).toEqual(expected);
  });
});
