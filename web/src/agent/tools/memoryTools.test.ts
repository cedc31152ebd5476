import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { makeKit, makeWorkspace, ScriptedModel, type Kit } from '../testing/harness';
import type { ToolContext } from './context';
import {
  memoryQueryTerms,
  memorySearchTool,
  memoryWriteTool,
  rankMemorySections,
  splitMarkdownSections,
} from './memoryTools';

describe('memory ranking', () => {
  test('terms: lower case, short latin tokens dropped, CJK as 2-character windows', () => {
    expect(memoryQueryTerms('DB migrate a x.y')).toEqual(['db', 'migrate', 'x.y']);
    expect(memoryQueryTerms('数据迁移')).toEqual(['数据', '据迁', '迁移']);
  });

  test('a heading hit weighs 3, a text hit 1', () => {
    const sections = splitMarkdownSections(
      'MEMORY.md',
      '# Project memory\n\n## DB migrations\n\nmigrate with db tool\n\n## Style\n\nuse db sparingly\n',
    );
    expect(sections.map((s) => [s.line, s.heading])).toEqual([
      [1, 'Project memory'],
      [3, 'DB migrations'],
      [7, 'Style'],
    ]);
    const ranked = rankMemorySections(sections, ['db', 'migrat'], 6);
    expect(ranked.map((s) => s.heading)).toEqual(['DB migrations', 'Style']);
  });
});

const reason = cmdHostAvailable ? null : cmdHostSkipReason;
if (reason) console.warn(`[memory tools over qv-cmd-host] skipped: ${reason}`);

describe.skipIf(reason !== null)('memory tools over qv-cmd-host', () => {
  let host: CmdHost;
  let root: string;
  let context: ToolContext;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    root = join(host.home, 'work');
    mkdirSync(join(root, '.quorvik', 'memory'), { recursive: true });
    context = contextFor(makeKit(new ScriptedModel([]), makeWorkspace([root])));
  });

  const contextFor = (kit: Kit): ToolContext => ({
    services: kit.services,
    model: 'm',
    sessionId: 's',
    turnId: 't',
    toolId: 'call-1',
    availableTools: [],
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
  });
  afterEach(async () => {
    await host.close();
  });

  test('a first write creates the file, a second with the same heading replaces its section, and search finds it', async () => {
    expect((await memoryWriteTool({ heading: 'Build', content: 'Use make.' }, context)).content).toMatch(
      /^Recorded 「Build」 \(MEMORY\.md, \d+ bytes\)$/,
    );
    await memoryWriteTool({ heading: 'Tests', content: 'Run vitest.' }, context);
    expect((await memoryWriteTool({ heading: 'Build', content: 'Use ninja.' }, context)).content).toMatch(
      /^Updated 「Build」/,
    );
    expect(readFileSync(join(root, 'MEMORY.md'), 'utf8')).toBe(
      '# Project memory\n\n## Build\n\nUse ninja.\n\n## Tests\n\nRun vitest.\n',
    );
    writeFileSync(join(root, '.quorvik', 'memory', 'deploy.md'), '## Deploy\n\nninja then rsync\n');
    const found = await memorySearchTool({ query: 'ninja' }, context);
    // Equal scores are ordered by path.
    expect(found.content).toBe(
      '.quorvik/memory/deploy.md:1 · Deploy\n## Deploy\n\nninja then rsync\n\n---\n\nMEMORY.md:3 · Build\n## Build\n\nUse ninja.',
    );
    expect((await memorySearchTool({ query: 'kubernetes' }, context)).content).toBe(
      'Nothing in memory matches "kubernetes". This does not mean it never happened — only that it was never recorded.',
    );
  });

  test('a read-only sandbox neither stops nor asks about a memory write, and no baseline is recorded', async () => {
    const kit = makeKit(new ScriptedModel([]), makeWorkspace([root], { sandboxMode: 'readOnly', approvalMode: 'ask' }));
    const asked = vi.spyOn(kit.services.approvals.actions, 'request');
    const result = await memoryWriteTool({ heading: 'Build', content: 'Use make.' }, contextFor(kit));
    expect(result.ok).toBe(true);
    expect(result.content).toMatch(/^Recorded 「Build」/);
    expect(readFileSync(join(root, 'MEMORY.md'), 'utf8')).toBe('# Project memory\n\n## Build\n\nUse make.\n');
    expect(asked).not.toHaveBeenCalled();
    expect(kit.baselines).toEqual([]);
  });
});
