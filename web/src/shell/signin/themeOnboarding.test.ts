import { createUiStore } from '../../core/settings/uiStore';
import { followSignIn, runThemeOnboarding } from './themeOnboarding';
import { dismissAllToasts } from '../../core/testing/toasts';
import { currentToasts } from '../../core/toast';

afterEach(() => dismissAllToasts());

describe('appearance onboarding', () => {
  test('a first launch lands in the dark codex layout once signed in', () => {
    const store = createUiStore(null);
    expect(store.getState().themeOnboarding).toBe('new');
    let signedIn = false;
    const listeners = new Set<() => void>();
    followSignIn(
      (l) => (listeners.add(l), () => listeners.delete(l)),
      () => signedIn,
      () => runThemeOnboarding(store),
    );
    expect(store.getState().visualTheme).toBe('workbench');
    signedIn = true;
    for (const l of listeners) l();
    expect(store.getState()).toMatchObject({ theme: 'dark', visualTheme: 'codex', themeOnboarding: 'done' });
  });

  test('an older record keeps its look; the codex offer is settled once', () => {
    const store = createUiStore(null);
    store.setState({ themeOnboarding: 'legacy', theme: 'light', visualTheme: 'workbench', codexNudge: 'pending' });
    runThemeOnboarding(store);
    expect(store.getState()).toMatchObject({ themeOnboarding: 'done', visualTheme: 'workbench', theme: 'light' });
    runThemeOnboarding(store);
    expect(store.getState().codexNudge).toBe('shown');
    const offer = currentToasts().find((toast) => toast.key === 'codex-nudge')!;
    offer.actions[0]!.onClick();
    expect(store.getState()).toMatchObject({ codexNudge: 'done', visualTheme: 'codex' });
  });
});
