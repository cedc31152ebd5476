/** Keyboard shortcuts of the codex shell and their labels. */
import { stepZoom } from '../../core/settings/zoom';
import { formatShortcut } from '../../view/ui/formatShortcut';

export { formatShortcut };

export interface ShortcutActions {
  toggleSidebar(): void;
  back(): void;
  forward(): void;
  newChat(): void;
  zoom(next: number): void;
  currentZoom(): number;
  /** Opens the file search dialog. */
  quickOpen?(): void;
  /** Shows or hides the side pane (chat routes only). */
  toggleSidePane?(): void;
  /** The page shows a chat route: "/" or a path starting with "/chat". */
  onChatRoute?(): boolean;
  /** Opens or closes the terminal; only asked for while `terminalAvailable` answers true. */
  toggleTerminal?(): void;
  /** A shell is available and the page is a chat route. */
  terminalAvailable?(): boolean;
}

function inEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

/** Answers whether the key press was a shortcut (and then ran it). */
export function handleShellShortcut(event: KeyboardEvent, actions: ShortcutActions): boolean {
  const mod = event.metaKey || event.ctrlKey;
  if (!mod) return false;
  const key = event.key;
  const run = (action: () => void) => {
    event.preventDefault();
    action();
    return true;
  };
  const terminal = actions.toggleTerminal;
  if ((key === '`' || event.code === 'Backquote') && event.ctrlKey && !event.metaKey && !event.altKey) {
    return terminal && actions.terminalAvailable?.() ? run(terminal) : false;
  }
  if (key.toLowerCase() === 'j' && !event.altKey && !event.shiftKey) {
    return terminal && actions.terminalAvailable?.() ? run(terminal) : false;
  }
  const isB = key.toLowerCase() === 'b' || event.code === 'KeyB';
  if ((key === '\\' || isB) && !event.altKey && !event.shiftKey) return run(actions.toggleSidebar);
  if (isB && event.altKey && !event.shiftKey && actions.toggleSidePane && actions.onChatRoute?.())
    return run(actions.toggleSidePane);
  if ((key.toLowerCase() === 'p' || event.code === 'KeyP') && !event.shiftKey && actions.quickOpen)
    return run(actions.quickOpen);
  if ((key === '[' || key === ']') && !event.altKey && !event.shiftKey) {
    if (inEditable(event.target)) return false;
    return run(key === '[' ? actions.back : actions.forward);
  }
  if (key.toLowerCase() === 'n' && !event.shiftKey && !event.altKey) return run(actions.newChat);
  if (key === '=' || key === '+') return run(() => actions.zoom(stepZoom(actions.currentZoom(), 1)));
  if (key === '-' || key === '_') return run(() => actions.zoom(stepZoom(actions.currentZoom(), -1)));
  if (key === '0') return run(() => actions.zoom(1));
  return false;
}
