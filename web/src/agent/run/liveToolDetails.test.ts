import { LiveToolDetails, toolEntryFrom } from './liveToolDetails';

describe('tool details from the controlled computer', () => {
  it.each([
    ['not an object', 'text', null],
    ['a list', [{ id: 't1', name: 'read' }], null],
    ['another tool', { id: 't2', name: 'read' }, null],
    ['no name', { id: 't1' }, null],
    [
      'the tool, slim marks dropped',
      { id: 't1', name: 'read', omitted: ['resultText'], resultText: 'all' },
      { id: 't1', name: 'read', resultText: 'all' },
    ],
  ])('%s', (_case, answer, expected) => {
    expect(toolEntryFrom(answer, 't1')).toEqual(expected);
  });

  it('fill only what a slimmed entry left out, for their own conversation, until dropped', () => {
    const details = new LiveToolDetails();
    details.keep('c1', { step: 0, id: 't1', name: 'read', args: { path: 'a' }, status: 'running', resultText: 'full' });
    const slim = {
      agentTools: [
        { step: 0, id: 't1', name: 'read', args: { path: 'a' }, status: 'done' as const, omitted: ['resultText'] },
        { step: 1, id: 't2', name: 'read', args: {}, status: 'done' as const, omitted: ['resultText'] },
      ],
    };
    expect(details.fill('c1', slim)!.agentTools).toEqual([
      { step: 0, id: 't1', name: 'read', args: { path: 'a' }, status: 'done', resultText: 'full' },
      slim.agentTools[1],
    ]);
    expect(details.fill('c2', slim)).toBe(slim);
    details.drop('c1');
    expect(details.fill('c1', slim)).toBe(slim);
  });
});
