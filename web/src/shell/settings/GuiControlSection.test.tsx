import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { uiStore } from '../../core/settings/uiStore';
import { GuiControlSection } from './GuiControlSection';

describe('GUI control settings', () => {
  beforeEach(() => {
    act(() => {
      uiStore.getState().setGuiAllowSelf(false);
      uiStore.getState().setComputerAlwaysApps([]);
    });
  });

  test('the self-testing switch writes the setting both ways', async () => {
    render(<GuiControlSection />);
    const toggle = screen.getByTestId('settings-gui-allow-self') as HTMLInputElement;
    expect(toggle.checked).toBe(false);
    await userEvent.click(toggle);
    expect(uiStore.getState().guiAllowSelf).toBe(true);
    await userEvent.click(toggle);
    expect(uiStore.getState().guiAllowSelf).toBeUndefined();
  });

  test('always-allowed apps are listed and each can be removed; the list follows later grants', async () => {
    act(() => uiStore.getState().setComputerAlwaysApps(['gedit', 'gnome-calculator']));
    render(<GuiControlSection />);
    const names = () => screen.queryAllByTestId('settings-gui-app').map((li) => li.textContent?.replace('×', ''));
    expect(names()).toEqual(['gedit', 'gnome-calculator']);
    await userEvent.click(screen.getByRole('button', { name: 'Remove gedit' }));
    expect(uiStore.getState().computerAlwaysApps).toEqual(['gnome-calculator']);
    expect(names()).toEqual(['gnome-calculator']);
    act(() => uiStore.getState().setComputerAlwaysApps(['gnome-calculator', 'xterm']));
    expect(names()).toEqual(['gnome-calculator', 'xterm']);
    await userEvent.click(within(screen.getAllByTestId('settings-gui-app')[0]!).getByRole('button'));
    await userEvent.click(screen.getByRole('button', { name: 'Remove xterm' }));
    expect(uiStore.getState().computerAlwaysApps).toBeUndefined();
    expect(screen.getByTestId('settings-gui-apps-none').textContent).toBe('None');
  });
});
