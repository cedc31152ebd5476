/** Puts the one-time secret dialog in the page. */
import { registerRootHost } from '../router';
import { SecretRevealDialog } from './SecretRevealDialog';

registerRootHost({ id: 'secret-reveal', component: SecretRevealDialog });
