import { phoneMenuFile, phoneToolMenuItems } from './phoneToolMenu';
import { paneRequests } from './sidePane/paneRequests';

const t = (key: string) => key.split('.').pop()!;

function menu(files: { keys: string[]; active: string }, shell = { available: true, running: 2 }) {
  const calls: string[] = [];
  const rows = phoneToolMenuItems({
    sessionId: 's1',
    levelName: 'Simple',
    t,
    shell,
    files,
    openFile: (key) => calls.push(`file:${key}`),
    quickOpen: () => calls.push('quick-open'),
    openWorkspace: () => calls.push('workspace'),
    openTerminal: () => calls.push('terminal'),
    openBoard: () => calls.push('board'),
    openTaskModels: () => calls.push('task-models'),
  });
  return { rows, calls };
}

describe('the phone tool menu', () => {
  beforeEach(() => paneRequests.setState(paneRequests.getInitialState(), true));
  it('lists the rows in order, the terminal only with a shell, and asks for the visual pane', () => {
    const withShell = menu({ keys: [], active: '' }).rows;
    expect(withShell.map((r) => ('label' in r ? r.label : ''))).toEqual([
      'file',
      'workspace',
      'terminal · 2',
      'visual · Simple',
      'board',
      'taskModels',
    ]);
    const { rows, calls } = menu({ keys: [], active: '' }, { available: false, running: 0 });
    expect(rows.map((r) => ('testId' in r ? r.testId : undefined))).toEqual([
      'phone-menu-files',
      undefined,
      'phone-menu-visual',
      'phone-menu-board',
      'phone-menu-task-models',
    ]);
    for (const row of rows) if (!row.kind || row.kind === 'item') row.onSelect();
    expect(calls).toEqual(['quick-open', 'workspace', 'board', 'task-models']);
    expect(paneRequests.getState().visual?.sessionId).toBe('s1');
  });

  it.each([
    ['no open file opens quick open', { keys: [], active: '' }, 'quick-open'],
    ['the active file', { keys: ['a', 'b'], active: 'b' }, 'file:b'],
    ['the first file when none is active', { keys: ['a', 'b'], active: '' }, 'file:a'],
    ['the first file when the active one was closed', { keys: ['a', 'b'], active: 'gone' }, 'file:a'],
  ])('File: %s', (_name, files, call) => {
    const { rows, calls } = menu(files);
    const file = rows[0]!;
    if (file.kind === undefined || file.kind === 'item') file.onSelect();
    expect(calls).toEqual([call]);
    expect(phoneMenuFile(files)).toBe(call === 'quick-open' ? null : call.slice(5));
  });
});
