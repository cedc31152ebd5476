import { listen, type Unlisten } from './events';

export const DRAG_DROP_EVENT = 'drag-drop';

/** Native file drag and drop; `paths` are absolute paths of the dragged files. */
export type FileDropEvent =
  | { type: 'enter'; paths: string[]; position: { x: number; y: number } }
  | { type: 'over'; position: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position: { x: number; y: number } }
  | { type: 'leave' };

export function onFileDrop(handler: (event: FileDropEvent) => void): Promise<Unlisten> {
  return listen<FileDropEvent>(DRAG_DROP_EVENT, ({ payload }) => {
    if (payload && typeof payload === 'object' && typeof payload.type === 'string') handler(payload);
  });
}
