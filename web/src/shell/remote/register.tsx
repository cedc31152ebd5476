/** Puts remote control in the page: the device confirmation and the section of the "connections" tab. */
import { registerRootHost } from '../router';
import { registerSettingsSection } from '../settings/settingsRegistry';
import { ControllerApprovalDialog } from './ControllerApprovalDialog';
import { RemoteControlSection } from './RemoteControlSection';

registerRootHost({ id: 'remote-control-ask', component: ControllerApprovalDialog });
registerSettingsSection({ tab: 'connections', id: 'remote-control', order: 300, component: RemoteControlSection });
