import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { i18n } from '../../core/i18n/i18n';
import type { Workspace } from '../../core/workspace/workspaces';
import { renderInRouter } from '../../view/workbench/workspace/testing/renderInRouter';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { WorkspaceChip } from './WorkspaceChip';

// The workspace chip: as the list's scope (which conversations to show) and as the new
// conversation's workspace.

const ws = (id: string, name: string, roots = 1): Workspace =>
  ({
    id,
    name,
    roots: Array.from({ length: roots }, (_, i) => ({ path: `/w/${id}/${i}`, addedAt: 0 })),
    security: {},
  }) as unknown as Workspace;
const alpha = ws('a', 'Alpha');
const beta = ws('b', 'Beta', 2);

beforeAll(async () => {
  await i18n.changeLanguage('en-US');
});
afterEach(cleanup);

async function openChip(props: Partial<Parameters<typeof WorkspaceChip>[0]>) {
  const calls: string[] = [];
  await renderInRouter(
    () => (
      <WorkspaceChip
        workspace={alpha}
        workspaces={[alpha, beta]}
        currentId="a"
        bound={false}
        onSwitch={(id) => calls.push(`switch ${id}`)}
        onDetails={() => calls.push('details')}
        {...props}
      />
    ),
    '/',
    viewServicesOver(),
  );
  const chip = screen.getByTestId('workspace-chip');
  fireEvent.click(within(chip).getByTestId('workspace-chip-button'));
  const menu = screen.getByRole('menu');
  const texts = [...menu.children].map((e) => e.textContent?.trim()).filter(Boolean);
  return { chip, menu, texts, calls };
}

describe('workspace chip', () => {
  it('showing all sessions, it reads "All sessions" and offers one workspace or all', async () => {
    const onScopeAll = vi.fn();
    const { chip, texts, calls } = await openChip({ scopeAll: true, onScopeAll });
    expect(chip.title).toBe(
      'Showing sessions from all workspaces. Pick a workspace to see only its sessions; new conversations will be created there.',
    );
    expect(within(chip).getByTestId('workspace-chip-button').textContent).toContain('All sessions');
    expect(texts.slice(0, 5)).toEqual([
      'Which sessions to show',
      '✓ All sessions',
      'Only one workspace',
      'Alpha',
      'Beta (2)',
    ]);
    // The current workspace is chosen too: scoping to it is a change.
    fireEvent.click(screen.getByTestId('workspace-chip-a'));
    expect(calls).toEqual(['switch a']);
    expect(onScopeAll).not.toHaveBeenCalled();
  });

  it('scoped to a workspace, "All sessions" goes back to all', async () => {
    const onScopeAll = vi.fn();
    const { chip } = await openChip({ scopeAll: false, onScopeAll });
    expect(chip.title.split('\n')[0]).toBe(
      "The list shows only this workspace's sessions, and new conversations are created here. Click to switch or go back to all sessions.",
    );
    expect(screen.getByTestId('workspace-chip-a').textContent).toBe('✓ Alpha');
    fireEvent.click(screen.getByTestId('workspace-chip-all'));
    expect(onScopeAll).toHaveBeenCalledTimes(1);
  });

  it('for a new conversation it names where it goes; the footer ends with details, then permissions', async () => {
    const { texts, calls } = await openChip({});
    expect(texts[0]).toBe('New conversations go to');
    expect(texts).not.toContain('All sessions');
    expect(texts.slice(-2)).toEqual(['Workspace details…', 'Manage permissions & directories…']);
    fireEvent.click(screen.getByTestId('workspace-chip-a'));
    expect(calls).toEqual([]);
  });
});
