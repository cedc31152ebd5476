import { cleanup, screen } from '@testing-library/react';
import { renderInRouter } from '../../view/workbench/workspace/testing/renderInRouter';
import { SettingsPage } from '../settings/SettingsPage';
import { registerAccountSettings } from './settingsTabs';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

afterEach(cleanup);

test.each([
  ['account', 'Account', 'settings-account'],
  ['usage', 'Usage & credits', 'usage-tab'],
  ['share', 'Share invite', 'share-tab'],
])(
  'the settings page opens the tab "%s" the account menu asks for',
  async (tab, label, body) => {
    registerAccountSettings();
    await renderInRouter(() => <SettingsPage tab={tab} />, '/', shellRoot.services());
    expect(screen.getByRole('tab', { name: label }).getAttribute('aria-selected')).toBe('true');
    expect(await screen.findByTestId(body, {}, { timeout: 8000 })).toBeTruthy();
  },
  15_000,
);

test('with the account tabs registered the settings page still opens on its first tab, Appearance', async () => {
  registerAccountSettings();
  await renderInRouter(() => <SettingsPage tab={undefined} />, '/', shellRoot.services());
  expect(screen.getByRole('tab', { name: 'Appearance' }).getAttribute('aria-selected')).toBe('true');
  expect(await screen.findByTestId('settings-theme')).toBeTruthy();
});
