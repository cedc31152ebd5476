/**
 * Shows the remote root picker's pending request (folder picks made while this page controls
 * another computer) and settles it with the chosen folder or null.
 */
import { useEffect, useSyncExternalStore } from 'react';
import { bridgeOf } from '../../../core/bridge/bridge';
import type { ActiveComputerPort } from '../../../core/computer/activeComputer';
import { remoteRootPicker } from '../../../core/workspace/actions';
import { useIsPhone } from '../../hooks/useFormFactor';
import { useWorkspacesDoc } from './panelEnvironment';
import { RemoteFolderPicker, type BrowseFolders } from './RemoteFolderPicker';
import { useActiveComputer, useServices } from '../../services/ServicesProvider';

const browsers = new WeakMap<ActiveComputerPort, BrowseFolders>();

/** Browses the folders of the computer `port` has active: the controlled one while a pick is shown. */
function browseActive(port: ActiveComputerPort): BrowseFolders {
  let browse = browsers.get(port);
  if (!browse) {
    const bridge = bridgeOf(port);
    browse = (path, showHidden, maxEntries) => bridge.call('fs_browse_dirs', { path, showHidden, maxEntries });
    browsers.set(port, browse);
  }
  return browse;
}

export function RemoteFolderPickerHost({ browse: given }: { browse?: BrowseFolders }) {
  const { computer } = useServices();
  const browse = given ?? browseActive(computer);
  const request = useSyncExternalStore(
    remoteRootPicker.subscribe,
    remoteRootPicker.snapshot,
    remoteRootPicker.snapshot,
  );
  const env = useServices().workspacePanel;
  const doc = useWorkspacesDoc(request ? env.store : undefined);
  const phone = useIsPhone();
  // The page browses the folders of a computer it controls; on this one its own chooser picks.
  const browsing = useActiveComputer().workbench.folderPicker === 'browser';
  // Leaving that computer ends a pick there: its folders are no longer the ones being worked on.
  useEffect(() => {
    if (request && !browsing) remoteRootPicker.settle(null);
  }, [request, browsing]);
  const roots = doc?.workspaces.flatMap((w) => w.roots.map((r) => r.path)) ?? [];
  return (
    <RemoteFolderPicker
      open={request !== null && browsing}
      request={request}
      onSettle={(path) => remoteRootPicker.settle(path)}
      browse={browse}
      device={request ? (env.remoteDevice?.() ?? null) : null}
      roots={roots}
      phone={phone}
    />
  );
}
