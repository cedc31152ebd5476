/** Offers the "files" kind of the side pane: the file viewer with the tree beside it. */
import { registerSidePaneBody } from '../sidePane/paneBodies';
import { FilePane } from './FilePane';

export function registerFilesPane(): () => void {
  return registerSidePaneBody('files', FilePane);
}
