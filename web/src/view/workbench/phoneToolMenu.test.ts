import { phoneToolMenuItems } from './phoneToolMenu';
import { _resetPaneRequestsForTest, paneRequests } from './sidePane/paneRequests';

const t = (key: string) => key.split('.').pop()!;

describe('the phone tool menu', () => {
  beforeEach(() => _resetPaneRequestsForTest());
  it('lists the rows in order, the terminal only with a shell, and asks for the visual pane', () => {
    const calls: string[] = [];
    const input = {
      sessionId: 's1',
      levelName: 'Simple',
      t,
      openWorkspace: () => calls.push('workspace'),
      openTerminal: () => calls.push('terminal'),
      openBoard: () => calls.push('board'),
    };
    const withShell = phoneToolMenuItems({ ...input, shell: { available: true, running: 2 } });
    expect(withShell.map((r) => ('label' in r ? r.label : ''))).toEqual([
      'workspace',
      'terminal · 2',
      'visual · Simple',
      'board',
    ]);
    const rows = phoneToolMenuItems({ ...input, shell: { available: false, running: 0 } });
    expect(rows.map((r) => ('testId' in r ? r.testId : undefined))).toEqual([
      undefined,
      'phone-menu-visual',
      'phone-menu-board',
    ]);
    for (const row of rows) if (!row.kind || row.kind === 'item') row.onSelect();
    expect(calls).toEqual(['workspace', 'board']);
    expect(paneRequests.getState().visual?.sessionId).toBe('s1');
  });
});
