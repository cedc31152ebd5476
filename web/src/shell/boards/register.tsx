/** Registers the root layout's boards host. */
import { registerRootHost } from '../router';
import { BoardsHost } from './BoardsHost';

let registered = false;

export function registerBoardsHost(): void {
  if (registered) return;
  registered = true;
  registerRootHost({ id: 'boards', component: BoardsHost });
}
