import { cleanup, screen, waitFor } from '@testing-library/react';
import { newStore, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { renderInRouter } from '../../view/workbench/workspace/testing/renderInRouter';
import { SettingsPage } from './SettingsPage';
import { registerSettingsTab } from './settingsRegistry';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

afterEach(cleanup);

test("a grouped tab is listed under its group's caption, once per run, with its description as tooltip", async () => {
  const off = [
    registerSettingsTab({
      id: 'lsp-like',
      label: 'lsp:label',
      description: 'lsp:sectionDescription',
      group: 'settings:groups.dataSupport',
      order: 451,
    }),
    registerSettingsTab({ id: 'second', label: 'lsp:customConfig', group: 'settings:groups.dataSupport', order: 452 }),
  ];
  try {
    await renderInRouter(() => <SettingsPage tab={undefined} />, '/', shellRoot.services());
    const tab = screen.getByRole('tab', { name: 'Language servers' });
    expect(tab.getAttribute('title')).toBe('Language server status and configuration');
    const captions = screen.getAllByTestId('settings-group-dataSupport');
    expect(captions.map((c) => c.textContent)).toEqual(['Data & support']);
    // The caption stands right before the group's first tab.
    expect(captions[0]!.nextElementSibling).toBe(tab);
    expect(screen.getByRole('tab', { name: 'Appearance' }).getAttribute('title')).toBeNull();
  } finally {
    for (const undo of off) undo();
  }
});

test('the workspaces tab shows the recorded originals beside the store size', async () => {
  const stats = vi.fn(async () => ({ rows: 3, bytes: 2048 }));
  await renderInRouter(
    () => <SettingsPage tab="workspaces" />,
    '/',
    shellRoot.over(viewServicesOver(newStore(), { baselineStats: stats })),
  );
  const row = await screen.findByTestId('settings-baseline-stats');
  await waitFor(() => expect(row.textContent).toBe('3 records · 2.0 KB'));
  expect(stats).toHaveBeenCalledTimes(1);
});

test('the recorded originals read "—" when they cannot be counted', async () => {
  await renderInRouter(
    () => <SettingsPage tab="workspaces" />,
    '/',
    shellRoot.over(
      viewServicesOver(newStore(), { baselineStats: async () => Promise.reject(new Error('no database')) }),
    ),
  );
  const row = await screen.findByTestId('settings-baseline-stats');
  await waitFor(() => expect(row.textContent).toBe('—'));
});
