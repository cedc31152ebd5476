/** Whether a workspace folder can be picked where conversations run now. */
import type { ActiveComputer } from '../../core/computer/activeComputer';

export function canPickWorkspace(capabilities: { canPickWorkspaceDir: boolean }, computer: ActiveComputer): boolean {
  // A controlled computer's folders are browsed over the link; a controlled phone offers none.
  const { folderPicker } = computer.workbench;
  return folderPicker === 'system' ? capabilities.canPickWorkspaceDir : folderPicker === 'browser';
}
