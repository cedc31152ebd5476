import { callLocalNative } from '../../core/host/callNative';

/** Shows the main window, restores it when minimised and brings it in front of other windows. */
export function showMainWindow(): Promise<unknown> {
  return callLocalNative('tray_show_window');
}
