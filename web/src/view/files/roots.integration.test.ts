import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { activeComputerSwitch } from '../../core/computer/activeComputer';
import { probeFileLink } from './roots';

// Root probing against the real file-size command of the test host.
if (!cmdHostAvailable) console.warn(`[file link roots] skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('probing which root holds a linked file', () => {
  let host: CmdHost;
  let a: string;
  let b: string;
  beforeAll(() => {
    host = new CmdHost();
    a = join(host.home, 'a');
    b = join(host.home, 'b');
    mkdirSync(join(a, 'src'), { recursive: true });
    mkdirSync(join(b, 'src'), { recursive: true });
    writeFileSync(join(b, 'src', 'only-b.ts'), 'b\n');
    writeFileSync(join(a, 'src', 'both.ts'), 'a\n');
    writeFileSync(join(b, 'src', 'both.ts'), 'b\n');
  });
  beforeEach(() => host.attach());
  afterAll(async () => {
    await host.close();
  });

  test.each([
    ['only B has it', 'src/only-b.ts', [] as string[], { root: 'b', missing: false, others: [] as string[] }],
    [
      'both have it: the first in hint order wins, the other is offered',
      'src/both.ts',
      ['b'],
      { root: 'b', missing: false, others: ['a'] },
    ],
    ['neither has it', 'src/none.ts', [], { root: 'a', missing: true, others: [] }],
  ])('%s', async (_name, path, hintNames, expected) => {
    const roots = [a, b];
    const hints = hintNames.map((n) => join(host.home, n));
    const resolved = await probeFileLink(activeComputerSwitch(), { workspacePath: a, path, roots, hints });
    expect(resolved.link.workspacePath).toBe(join(host.home, expected.root));
    expect(resolved.missing).toBe(expected.missing);
    expect(resolved.others).toEqual(expected.others.map((n) => join(host.home, n)));
  });
});
