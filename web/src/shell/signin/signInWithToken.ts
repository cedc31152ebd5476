/**
 * A sign-in link's token: exchanged for a session, with progress shown on the sign-in page.
 *
 * Any web page can open a "quorvik://auth" link, so a link counts only when it carries back the
 * one-time value of the browser sign-in this app started and is waiting for; anything else is
 * ignored. Signed in already, the user is asked before the link switches the account.
 */
import { t } from '../../core/i18n/i18n';
import type { AccountServices } from '../services';
import { showToast } from '../ui/toast';
import { authErrorMessage, browserLoginStore } from '../../model/service';

export interface DeepLinkSignInDeps {
  account: AccountServices;
  navigateHome: () => void;
  /** Asks the user whether to switch accounts; true to go on. */
  confirmSwitch: (question: { title: string; message: string; ok: string; cancel: string }) => Promise<boolean>;
}

export async function signInWithDeepLinkToken(
  token: string,
  state: string | null,
  deps: DeepLinkSignInDeps,
): Promise<void> {
  const { account } = deps;
  if (!browserLoginStore.getState().claim(state)) {
    showToast('warn', t('shell:login.browser.ignored'));
    return;
  }
  if (account.status() === 'authenticated') {
    const email = account.user()?.email;
    let go = false;
    try {
      go = await deps.confirmSwitch({
        title: t('shell:login.browser.switchTitle'),
        message: email ? t('shell:login.browser.switchAsk', { email }) : t('shell:login.browser.switchAskNoEmail'),
        ok: t('shell:login.browser.switchOk'),
        cancel: t('shell:login.browser.switchCancel'),
      });
    } catch {
      go = false;
    }
    if (!go) {
      browserLoginStore.getState().reset();
      return;
    }
  }
  browserLoginStore.getState().tokenReceived();
  try {
    await account.loginWithToken(token, (step) => browserLoginStore.getState().progress(step));
    browserLoginStore.getState().reset();
    deps.navigateHome();
  } catch (error) {
    const message = authErrorMessage(error);
    if (account.status() === 'authenticated') {
      browserLoginStore.getState().reset();
      showToast('danger', t('shell:route.authLoginFailed'), { description: message });
    } else {
      browserLoginStore.getState().fail(message);
    }
  }
}
