/** Between tests: closes the side pane, forgets its tabs and open files, and clears the panel flags. */
import { uiStore } from '../../../../core/settings/uiStore';
import { filesStore } from '../../../files/filesStore';
import { sidePaneTabs } from '../sidePaneState';

export function resetSidePane(): void {
  uiStore.setState({
    layoutState: {},
    workspacePanelOpen: false,
    terminalPanelOpen: false,
    visualPanelOpen: false,
    boardPanelOpen: false,
  });
  filesStore.setState({ open: [], activeKey: '', viewerOpen: false, treePopoverOpen: false });
  sidePaneTabs.setState(sidePaneTabs.getInitialState(), true);
}
