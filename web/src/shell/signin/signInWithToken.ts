/** A sign-in link's token: exchanged for a session, with progress shown on the sign-in page. */
import { t } from '../../core/i18n/i18n';
import { getShellServices } from '../services';
import { showToast } from '../ui/toast';
import { authErrorMessage, browserLoginStore } from '../../model/service';

export async function signInWithDeepLinkToken(token: string, navigateHome: () => void): Promise<void> {
  const { account } = getShellServices();
  browserLoginStore.getState().tokenReceived();
  try {
    await account.loginWithToken(token, (step) => browserLoginStore.getState().progress(step));
    browserLoginStore.getState().reset();
    navigateHome();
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
