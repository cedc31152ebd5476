import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { CmdHost, cmdHostAvailable } from '../../test/cmdHost';
import { createLocalConversations } from '../core/conversations/localConversations';
import { parseCodexSession } from './codexSession';
import { codexWorkedExample, cursorWorkedExample } from './testFixtures';
import { parseCursorBundle } from './cursorBundle';
import { newRecordId, toConversationBundle } from './conversationBundle';
import type { ImportedConversation, ImportedTool } from './types';

const NOW = 1_800_000_000_000;

function conversationWith(tools: ImportedTool[][], extra: Partial<ImportedConversation> = {}): ImportedConversation {
  return {
    origin: 'codex',
    originId: 'o',
    title: 'T',
    createdAt: 1_000,
    updatedAt: 2_000,
    turns: tools.map((list, k) => ({
      prompt: `p${k}`,
      segments: list.map((tool) => ({ kind: 'tool' as const, tool })),
    })),
    ...extra,
  };
}

describe('conversation records of an import', () => {
  test('the Codex worked example', () => {
    const source = parseCodexSession(codexWorkedExample, { fallbackId: 'f', sourceFile: '/s/r.jsonl' })!;
    const bundle = toConversationBundle(source, { workspaceId: 'ws', now: NOW });
    const { conversation, messages, runs, toolEvents, artifacts } = bundle;
    expect(conversation).toMatchObject({
      title: 'fix the build',
      favorite: false,
      status: 'active',
      tagIds: [],
      lastRunStatus: 'done',
      localRuntime: true,
      schemaVersion: 1,
      workspaceId: 'ws',
      origin: 'codex',
      originId: 'sess-1',
    });
    expect(conversation.originMeta).toEqual({
      cwd: '/home/u/proj',
      clientVersion: '0.42.0',
      sourceFile: '/s/r.jsonl',
      importedAt: NOW,
    });
    expect(messages.map((m) => [m.role, m.sequence])).toEqual([
      ['user', 0],
      ['assistant', 1],
    ]);
    const [user, assistant] = messages;
    expect(user).toMatchObject({
      content: 'fix the build',
      status: 'done',
      stopped: false,
      interrupted: false,
      updatedAt: NOW,
    });
    expect(user!.model).toBeUndefined();
    expect(assistant!.content).toBe(
      '<think>Look at the error.</think>\n\n<tool_use id="call-1" name="shell"/>\n\nFixed.',
    );
    expect(assistant!.process).toEqual({
      searchStatus: 'off',
      sources: [],
      mode: 'agent',
      agentChannel: 'local',
      agentStatus: 'done',
      agentStep: 1,
      agentTools: [
        {
          step: 1,
          id: 'call-1',
          name: 'shell',
          args: { command: ['cargo', 'build'] },
          status: 'failed',
          error: 'Command exited with a non-zero code',
          resultText: 'error[E0425]\nProcess exited with code 101',
        },
      ],
    });
    expect(runs).toEqual([
      {
        id: `run-${assistant!.id}`,
        conversationId: conversation.id,
        assistantMessageId: assistant!.id,
        route: 'local',
        status: 'done',
        startedAt: user!.createdAt,
        updatedAt: NOW,
        completedAt: assistant!.createdAt,
      },
    ]);
    expect(toolEvents).toEqual([
      {
        id: `run-${assistant!.id}:tool:call-1`,
        runId: `run-${assistant!.id}`,
        conversationId: conversation.id,
        messageId: assistant!.id,
        step: 1,
        name: 'shell',
        args: { command: ['cargo', 'build'] },
        status: 'failed',
        error: 'Command exited with a non-zero code',
        sequence: 0,
        createdAt: assistant!.createdAt,
        updatedAt: NOW,
      },
    ]);
    expect(artifacts).toEqual([]);
  });

  test('the Cursor worked example keeps the arg only for the known keys', () => {
    const withPath = { ...cursorWorkedExample };
    withPath.bubbles = [
      cursorWorkedExample.bubbles[0]!,
      JSON.stringify({
        type: 2,
        text: 'ok',
        toolFormerData: { name: 'read_file', rawArgs: '{"query":" ","path":"/a.ts"}' },
      }),
    ];
    const plain = toConversationBundle(parseCursorBundle(cursorWorkedExample)!, { now: NOW });
    expect(plain.conversation).toMatchObject({ origin: 'cursor', originId: 'cmp-1', createdAt: 1_700_000_000_000 });
    expect(plain.conversation.workspaceId).toBeUndefined();
    expect(plain.conversation.originMeta).toEqual({
      importedAt: NOW,
      notes: ['Some tool calls kept only their arguments (Cursor does not store tool results in plain text)'],
    });
    expect(plain.messages[1]!.content).toBe('Done.\n\n<tool_use id="tc" name="edit_file"/>');
    const pathArg = toConversationBundle(parseCursorBundle(withPath)!, { now: NOW });
    expect(pathArg.messages[1]!.content).toBe('ok\n\n<tool_use id="1" name="read_file" arg="/a.ts"/>');
  });

  test('call ids are made unique per turn; results are cut at 4000 characters', () => {
    const done = { name: 'x', args: {}, status: 'done' as const };
    const bundle = toConversationBundle(
      conversationWith([
        [done, done],
        [
          { ...done, id: 'x', resultText: `  ${'r'.repeat(5000)}  ` },
          { ...done, id: 'x', resultText: ' short ' },
        ],
      ]),
      { now: NOW },
    );
    const entries = bundle.messages
      .filter((m) => m.role === 'assistant')
      .map(
        (m) =>
          (m.process as { agentTools: { id: string; resultText?: string; resultTruncated?: boolean }[] }).agentTools,
      );
    expect(entries.map((list) => list.map((e) => e.id))).toEqual([
      ['1', '2'],
      ['x', 'x#2'],
    ]);
    expect(entries[1]![0]!.resultText).toBe('r'.repeat(4000));
    expect(entries[1]![0]!.resultTruncated).toBe(true);
    expect(entries[1]![1]).toMatchObject({ resultText: 'short' });
    expect(entries[1]![1]!.resultTruncated).toBeUndefined();
    const runId = bundle.runs[1]!.id;
    expect(bundle.toolEvents.slice(2).map((e) => [e.id, e.sequence])).toEqual([
      [`${runId}:tool:x`, 0],
      [`${runId}:tool:x#2`, 1],
    ]);
  });

  test('missing times follow the conversation; an interrupted turn keeps the conversation done', () => {
    const source = conversationWith([[], [], [], []]);
    source.turns[0]!.promptAt = 500;
    source.turns[3]!.interrupted = true;
    source.turns[3]!.answerAt = 9_000;
    const bundle = toConversationBundle(source, { now: NOW });
    const users = bundle.messages.filter((m) => m.role === 'user');
    expect(users.map((m) => m.createdAt)).toEqual([500, 1_001, 1_002, 1_003]);
    expect(bundle.messages.map((m) => m.sequence)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    const last = bundle.messages[7]!;
    expect(last).toMatchObject({ interrupted: true, createdAt: 9_000 });
    expect(last.process).toEqual({
      searchStatus: 'off',
      sources: [],
      mode: 'agent',
      agentChannel: 'local',
      agentStatus: 'done',
    });
    expect(bundle.runs[3]).toMatchObject({ status: 'interrupted', startedAt: 1_003, completedAt: 9_000 });
    expect(bundle.conversation.lastRunStatus).toBe('done');
    expect(bundle.toolEvents).toEqual([]);
  });

  test('record ids are 16 characters of a–z and 0–9', () => {
    const ids = new Set(Array.from({ length: 200 }, newRecordId));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^[a-z0-9]{16}$/);
  });
});

describe.skipIf(!cmdHostAvailable)('imported conversations in the desktop database', { timeout: 30_000 }, () => {
  let host: CmdHost;
  beforeEach(() => {
    host = new CmdHost();
    host.attach();
  });
  afterEach(async () => {
    await host.close();
  });

  test('an import is stored whole, loads back as written and is known by its origin key', async () => {
    const store = createLocalConversations({ now: () => NOW });
    await store.init();
    const bundle = toConversationBundle(parseCodexSession(codexWorkedExample, { fallbackId: 'f' })!, { now: NOW });
    const result = await store.importBundles([bundle]);
    expect(result).toEqual({ imported: [bundle.conversation.id], failed: [] });
    const loaded = (await store.load(bundle.conversation.id))!;
    expect(loaded.conversation).toMatchObject({
      origin: 'codex',
      originId: 'sess-1',
      originMeta: bundle.conversation.originMeta,
    });
    expect(loaded.messages.map((m) => [m.sequence, m.content])).toEqual(
      bundle.messages.map((m) => [m.sequence, m.content]),
    );
    expect(loaded.messages[1]!.process).toEqual(bundle.messages[1]!.process);
    expect(loaded.runs).toHaveLength(1);
    expect(loaded.toolEvents.map((e) => [e.id, e.status, e.args])).toEqual(
      bundle.toolEvents.map((e) => [e.id, e.status, e.args]),
    );
    expect(await store.importedOriginKeys()).toEqual(new Set(['codex:sess-1']));
  });
});
