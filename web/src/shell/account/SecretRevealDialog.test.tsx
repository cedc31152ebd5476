import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { SecretReveals } from '../../agent/secretReveals';
import { SecretRevealDialog } from './SecretRevealDialog';

afterEach(() => cleanup());

describe('the one-time secret dialog', () => {
  test('nothing is queued while no dialog can show it', () => {
    expect(new SecretReveals().show({ title: 'API key CI', value: 'zk-1' })).toBe(false);
  });

  test('shows each secret once, copies it, and drops it when closed', async () => {
    const reveals = new SecretReveals();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<SecretRevealDialog reveals={reveals} />);
    expect(screen.queryByTestId('secret-reveal')).toBeNull();

    act(() => {
      expect(reveals.show({ title: 'API key CI', value: 'zk-first-value' })).toBe(true);
      reveals.show({ title: 'API key Bot', value: 'zk-second-value' });
    });
    expect(screen.getByRole('alertdialog', { name: 'API key CI' })).toBeTruthy();
    expect(screen.getByTestId('secret-reveal-value').textContent).toBe('zk-first-value');
    await userEvent.click(screen.getByTestId('secret-reveal-copy'));
    expect(writeText).toHaveBeenCalledWith('zk-first-value');
    expect(screen.getByTestId('secret-reveal-copy').textContent).toBe('Copied');

    await userEvent.click(screen.getByTestId('secret-reveal-close'));
    expect(screen.getByTestId('secret-reveal-value').textContent).toBe('zk-second-value');
    expect(screen.getByTestId('secret-reveal-copy').textContent).toBe('Copy');
    await userEvent.click(screen.getByTestId('secret-reveal-close'));
    expect(screen.queryByTestId('secret-reveal')).toBeNull();
    expect(reveals.current()).toBeUndefined();
  });
});
