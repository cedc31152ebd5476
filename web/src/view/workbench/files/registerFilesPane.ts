/** Offers the "files" kind of the side pane: the file viewer with the tree beside it, loaded on first show. */
import { lazySidePaneBody, registerSidePaneBody } from '../sidePane/paneBodies';

const FilePaneBody = lazySidePaneBody(() => import('./FilePane').then((m) => m.FilePane));

export function registerFilesPane(): () => void {
  return registerSidePaneBody('files', FilePaneBody);
}
