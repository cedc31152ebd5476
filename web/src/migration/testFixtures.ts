/** Sessions of the worked examples, shared by the converter and record tests. */

export const lines = (...records: unknown[]): string => records.map((r) => JSON.stringify(r)).join('\n');
export const T1 = '2025-03-01T10:00:00.000Z';
export const T2 = '2025-03-01T10:00:05.000Z';
export const T3 = '2025-03-01T10:00:09.000Z';
export const codexItem = (payload: Record<string, unknown>, timestamp = T2) => ({
  type: 'response_item',
  timestamp,
  payload,
});
export const codexUser = (text: string, timestamp = T1) =>
  codexItem({ type: 'message', role: 'user', content: [{ type: 'input_text', text }] }, timestamp);

export const codexWorkedExample = lines(
  { type: 'session_meta', timestamp: T1, payload: { id: 'sess-1', cwd: '/home/u/proj', cli_version: '0.42.0' } },
  codexUser('fix the build'),
  codexItem({ type: 'reasoning', summary: [{ type: 'summary_text', text: 'Look at the error.' }] }),
  codexItem({
    type: 'function_call',
    name: 'shell',
    call_id: 'call-1',
    arguments: JSON.stringify({ command: ['cargo', 'build'] }),
  }),
  codexItem({ type: 'function_call_output', call_id: 'call-1', output: 'error[E0425]\nProcess exited with code 101' }),
  codexItem({ type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'Fixed.' }] }, T3),
);

export const cursorWorkedExample = {
  composer: JSON.stringify({ composerId: 'cmp-1', name: 'Refactor parser', createdAt: 1_700_000_000_000 }),
  bubbles: [
    JSON.stringify({ type: 1, text: 'split the parser', createdAt: 1_700_000_001_000 }),
    JSON.stringify({
      type: 2,
      text: 'Done.',
      createdAt: 1_700_000_002_000,
      toolFormerData: { name: 'edit_file', toolCallId: 'tc', rawArgs: '{"target_file":"a.ts"}', status: 'completed' },
    }),
  ],
};
