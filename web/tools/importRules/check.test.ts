import { checkImports, type LayerRules, type SourceFile } from './check';
import { WEB_LAYERS } from './rules';
import { readSourceTree } from './sourceTree';

const NO_EXCEPTIONS: LayerRules = { ...WEB_LAYERS, exceptions: [] };

function tree(files: Record<string, string>): SourceFile[] {
  return Object.entries(files).map(([path, text]) => ({ path, text }));
}

describe('the import rules over a small tree', () => {
  test.each<[string, Record<string, string>, string[]]>([
    [
      'a lower layer importing a higher one',
      {
        'src/core/toast.ts': "import { TurnView } from '../view/turn/TurnView';",
        'src/view/turn/TurnView.tsx': '',
      },
      ['src/core/toast.ts -> src/view/turn/TurnView.tsx: "src/core" may not import "src/view"'],
    ],
    [
      'a type-only import counts like any other',
      { 'src/model/a.ts': "import type { X } from '../agent/x';", 'src/agent/x.ts': '' },
      ['src/model/a.ts -> src/agent/x.ts: "src/model" may not import "src/agent"'],
    ],
    [
      'the page alias is resolved like a relative path',
      { 'src/core/a.ts': "import { b } from '@/shell/b';", 'src/shell/b.ts': '' },
      ['src/core/a.ts -> src/shell/b.ts: "src/core" may not import "src/shell"'],
    ],
    [
      'React in core, while the vanilla store is fine',
      {
        'src/core/a.ts': "import { useState } from 'react';\nimport { createStore } from 'zustand/vanilla';",
        'src/core/b.ts': "import { create } from 'zustand';",
      },
      [
        'src/core/a.ts -> react: src/core knows nothing of React (zustand/vanilla is fine)',
        'src/core/b.ts -> zustand: src/core knows nothing of React (zustand/vanilla is fine)',
      ],
    ],
    [
      'page code reaching into the test helpers',
      { 'src/agent/a.ts': "import { FakeShell } from '../../test/fakeShell';", 'test/fakeShell.ts': '' },
      ['src/agent/a.ts -> test/fakeShell.ts: only tests and testing/ helpers import from outside src'],
    ],
    [
      'a circle closed by a type-only import and a dynamic one',
      {
        'src/view/a.tsx': "import type { B } from './b';",
        'src/view/b.tsx': "const c = () => import('./c');",
        'src/view/c.ts': "export { a } from './a';",
      },
      ['import circle among: src/view/a.tsx, src/view/b.tsx, src/view/c.ts'],
    ],
    [
      'a folder no rule names',
      { 'src/extras/a.ts': "import { b } from '../core/b';", 'src/core/b.ts': '' },
      ['src/extras/a.ts: folder "src/extras" has no import rule'],
    ],
    [
      "a layer's wiring reached from outside the composition root, in its own layer or below it",
      {
        'src/shell/chat/Chat.tsx': "import { wireShell } from '../wiring';",
        'src/shell/wiring.tsx': '',
        'src/agent/loop/run.ts': "import { wireCore } from '../../core/wiring';",
        'src/core/wiring.ts': '',
      },
      [
        "src/shell/chat/Chat.tsx -> src/shell/wiring.tsx: a layer's wiring is called by the composition root in src/boot only",
        "src/agent/loop/run.ts -> src/core/wiring.ts: a layer's wiring is called by the composition root in src/boot only",
      ],
    ],
  ])('%s is reported', (_name, files, problems) => {
    expect(checkImports(tree(files), NO_EXCEPTIONS).problems).toEqual(problems);
  });

  test('layers in order, tests and testing/ helpers importing freely, and no circle pass', () => {
    const files = tree({
      'src/core/a.ts': "import en from '../locales/en-US.json';",
      'src/locales/en-US.json': '',
      'src/model/m.ts': "import { a } from '../core/a';",
      'src/agent/g.ts': "import { m } from '../model/m';\nimport { a } from '../core/a';",
      'src/view/v.tsx': "import { g } from '../agent/g';\nimport { useState } from 'react';",
      'src/shell/s.tsx': "import { v } from '../view/v';",
      'src/boot/b.ts': "import { s } from '../shell/s';\nimport { wireShell } from '../shell/wiring';",
      'src/shell/wiring.tsx': '',
      'src/shell/testing/harness.tsx': "import { wireShell } from '../wiring';",
      'src/main.tsx': "import { b } from './boot/b';",
      'src/core/a.test.ts': "import { s } from '../shell/s';\nimport { render } from '@testing-library/react';",
      'src/model/testing/fake.ts': "import { FakeShell } from '../../../test/fakeShell';",
      'test/fakeShell.ts': '',
    });
    expect(checkImports(files, NO_EXCEPTIONS)).toEqual({ problems: [], circles: [] });
  });

  test('a tolerated import passes and breaks its circle; one that no longer occurs fails', () => {
    const files = tree({
      'src/core/a.ts': "import { b } from './b';",
      'src/core/b.ts': "import { a } from './a';",
    });
    const tolerated = { ...NO_EXCEPTIONS, exceptions: ['src/core/b.ts -> src/core/a.ts'] };
    expect(checkImports(files, tolerated).problems).toEqual([]);
    const stale = {
      ...NO_EXCEPTIONS,
      exceptions: ['src/core/b.ts -> src/core/a.ts', 'src/core/a.ts -> src/view/x.ts'],
    };
    expect(checkImports(files, stale).problems).toEqual([
      'src/core/a.ts -> src/view/x.ts: tolerated import no longer occurs; remove it from the list',
    ]);
  });
});

// Parsing every file of the page twice takes seconds on a loaded machine.
describe('the import rules over the real tree', () => {
  const files = readSourceTree(['src', 'test']);

  test('the tree passes, and one deliberately wrong import makes it fail', () => {
    expect(checkImports(files, WEB_LAYERS).problems).toEqual([]);
    const broken = files.map((file) =>
      file.path === 'src/core/secretMask.ts'
        ? { ...file, text: `import { NAV_ITEMS } from '../shell/nav/navItems';\n${file.text}` }
        : file,
    );
    expect(checkImports(broken, WEB_LAYERS).problems).toEqual([
      'src/core/secretMask.ts -> src/shell/nav/navItems.ts: "src/core" may not import "src/shell"',
    ]);
  }, 60_000);
});
