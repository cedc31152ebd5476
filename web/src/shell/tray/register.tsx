/** Puts the tray host and the update checks beside every screen. */
import { registerRootHost } from '../router';
import { UpdateCheckHost } from '../update/UpdateCheckHost';
import { TrayHost } from './TrayHost';

registerRootHost({ id: 'tray', component: TrayHost });
registerRootHost({ id: 'update-checks', component: UpdateCheckHost });
