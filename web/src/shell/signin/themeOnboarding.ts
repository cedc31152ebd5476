/**
 * Appearance onboarding after sign-in: a first launch gets the dark codex layout, a record
 * from an older version keeps its look, and the one-time codex offer is settled.
 */
import { t } from '../../core/i18n/i18n';
import { currentFormFactor } from '../../core/device/formFactor';
import { resolveVisualTheme } from '../../core/settings/theme';
import { uiStore } from '../../core/settings/uiStore';
import { showToast } from '../ui/toast';

export function runThemeOnboarding(store = uiStore): void {
  const state = store.getState();
  const family = currentFormFactor() === 'desktop' ? 'desktop' : 'mobile';
  if (state.themeOnboarding === 'new') {
    state.applyNewUserThemeDefault(resolveVisualTheme('codex', family));
    return;
  }
  if (state.themeOnboarding === 'legacy') {
    state.completeThemeOnboarding();
    return;
  }
  if (state.codexNudge !== 'pending') return;
  if (resolveVisualTheme(state.visualTheme, family) === 'codex') {
    state.finishCodexNudge(false);
    return;
  }
  state.markCodexNudgeShown();
  showToast('info', t('shell:onboarding.codexOffer'), {
    description: t('shell:onboarding.codexOfferBody'),
    duration: 0,
    key: 'codex-nudge',
    actions: [
      { label: t('shell:onboarding.codexSwitch'), onClick: () => store.getState().finishCodexNudge(true) },
      { label: t('shell:onboarding.codexKeep'), onClick: () => store.getState().finishCodexNudge(false) },
    ],
  });
}

/** Runs the onboarding whenever the account becomes signed in. */
export function followSignIn(
  subscribe: (listener: () => void) => () => void,
  signedIn: () => boolean,
  run: () => void = runThemeOnboarding,
): () => void {
  let was = signedIn();
  if (was) run();
  return subscribe(() => {
    const now = signedIn();
    if (now && !was) run();
    was = now;
  });
}
