/**
 * Test helper: runs real turns of the agent loop (scripted model, real native commands through the
 * test host, a temporary workspace) and keeps every draft the loop published, so view tests render
 * records the loop really produces instead of hand-made ones.
 */
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { runLocalAgent } from '../../agent/loop/agentLoop';
import { makeKit, makeWorkspace, ScriptedModel, type ScriptedReply } from '../../agent/testing/harness';
import type { AssistantDraft } from '../../agent/turn';

export interface CapturedTurn {
  /** Every published draft, in order; the last one is the finished turn. */
  drafts: AssistantDraft[];
  final: AssistantDraft;
  root: string;
  ok: boolean;
}

export interface CaptureOptions {
  files?: Record<string, string>;
  replies: ScriptedReply[];
  /** Answers every question the turn asks with the first option of each question. */
  answerQuestions?: boolean;
  question?: string;
}

const NEEDED = [
  'workspace_read_lines',
  'workspace_grep',
  'workspace_edit_text',
  'workspace_read_text',
  'run_shell',
  'shell_policy',
];

/** Why captures cannot run here, or null. */
export async function captureSkipReason(): Promise<string | null> {
  if (!cmdHostAvailable) return cmdHostSkipReason;
  const host = new CmdHost();
  try {
    for (const command of NEEDED) {
      try {
        await host.call(command, { kind: 'json', args: {} });
      } catch (error) {
        if (/^NOT_SUPPORTED/.test(String(error))) return `the test host answers ${String(error)}`;
      }
    }
    return null;
  } finally {
    await host.close();
  }
}

export async function captureTurn(options: CaptureOptions): Promise<CapturedTurn> {
  const host = new CmdHost();
  host.attach();
  try {
    const root = join(host.home, 'work');
    mkdirSync(root, { recursive: true });
    for (const [path, text] of Object.entries(options.files ?? {})) {
      mkdirSync(join(root, path, '..'), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    const model = new ScriptedModel(options.replies);
    const kit = makeKit(model, makeWorkspace([root]));
    const queue = kit.services.approvals.questions;
    if (options.answerQuestions) {
      queue.subscribe(() => {
        const item = queue.pending()[0];
        if (!item) return;
        const answers: Record<string, string> = {};
        for (const q of item.questions) answers[q.question] = q.options[0]!.label;
        queueMicrotask(() => queue.answer(answers, item.id));
      });
    }
    const drafts: AssistantDraft[] = [];
    const result = await runLocalAgent({
      settings: { model: 'fake-model' },
      question: options.question ?? 'fix the greeting',
      sessionId: 'conv-capture',
      messageKey: 'msg-capture',
      services: kit.services,
      runtime: kit.runtime,
      onUpdate: (draft) => drafts.push(structuredClone(draft)),
    });
    const final = structuredClone(result.draft);
    return { drafts, final, root, ok: result.ok };
  } finally {
    await host.close();
  }
}

/** The turn most view tests use: reads, a plan, an edit, two shell runs, a new file, a question, an answer. */
export const FULL_TURN: CaptureOptions = {
  files: { 'greet.txt': 'hello wrld\nneedle here\n', 'notes/a.txt': 'alpha\n' },
  answerQuestions: true,
  replies: [
    {
      reasoning: 'I should look at the **files** first.',
      text: 'Looking first.',
      toolCalls: [
        { name: 'read_file', args: { path: 'greet.txt' } },
        { name: 'grep', args: { pattern: 'needle' } },
        { name: 'glob', args: { pattern: '**/*.txt' } },
      ],
    },
    {
      toolCalls: [
        {
          name: 'todo_write',
          args: {
            todos: [
              { id: 'fix', content: 'Fix the greeting', status: 'in_progress' },
              { id: 'check', content: 'Check the result', status: 'pending' },
            ],
          },
        },
      ],
    },
    { toolCalls: [{ name: 'edit', args: { path: 'greet.txt', old_string: 'wrld', new_string: 'world' } }] },
    { toolCalls: [{ name: 'run_shell', args: { command: 'cat greet.txt' } }] },
    { toolCalls: [{ name: 'run_shell', args: { command: 'ls missing-dir' } }] },
    {
      toolCalls: [
        { name: 'write_file', args: { path: 'notes/new.md', content: '# Notes\n\nfirst line\nsecond line\n' } },
      ],
    },
    {
      toolCalls: [
        {
          name: 'ask_user_question',
          args: {
            questions: [
              {
                question: 'Keep the notes file?',
                options: [{ label: 'Keep it', description: 'Leave notes/new.md' }, { label: 'Delete it' }],
              },
            ],
          },
        },
      ],
    },
    {
      text: [
        '## Done',
        '',
        'The greeting in [greet.txt](greet.txt#L1) now reads **hello world**. The fix costs $5 and $10 at most, while $x^2$ stays math and \\(a+b\\) too [1].',
        '',
        '```ts',
        'export const greeting: string = "hello world";',
        '```',
        '',
        `${'A longer closing paragraph so the answer streams in more than one piece. '.repeat(12)}`,
        '',
        '- first point',
        '- second point',
      ].join('\n'),
      toolCalls: [
        {
          name: 'todo_write',
          args: {
            todos: [
              { id: 'fix', content: 'Fix the greeting', status: 'completed' },
              { id: 'check', content: 'Check the result', status: 'completed' },
            ],
          },
        },
      ],
    },
    { text: 'All set.' },
  ],
};
