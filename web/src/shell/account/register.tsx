/** Puts the one-time secret dialog and the share-activity watcher in the page. */
import { registerRootHost } from '../router';
import { SecretRevealDialog } from './SecretRevealDialog';
import { ShareFeedbackHost } from './ShareFeedbackHost';

registerRootHost({ id: 'secret-reveal', component: SecretRevealDialog });
registerRootHost({ id: 'share-feedback', component: ShareFeedbackHost });
