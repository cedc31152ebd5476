/** Keyboard shortcuts of the codex shell and their labels. */
import { stepZoom } from '../../core/settings/zoom';

function isMac(): boolean {
  return typeof navigator !== 'undefined' && /Macintosh|Mac OS X/.test(navigator.userAgent);
}

/** "mod+N" as this system writes it: ⌘N on macOS, Ctrl+N elsewhere. */
export function formatShortcut(combo: string): string {
  const mac = isMac();
  return combo
    .split('+')
    .map((part) => {
      const key = part.toLowerCase();
      if (key === 'mod') return mac ? '⌘' : 'Ctrl';
      if (key === 'alt') return mac ? '⌥' : 'Alt';
      if (key === 'shift') return mac ? '⇧' : 'Shift';
      return part.length === 1 ? part.toUpperCase() : part;
    })
    .join(mac ? '' : '+');
}

export interface ShortcutActions {
  toggleSidebar(): void;
  back(): void;
  forward(): void;
  newChat(): void;
  zoom(next: number): void;
  currentZoom(): number;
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
  if ((key === '\\' || key.toLowerCase() === 'b') && !event.altKey && !event.shiftKey)
    return run(actions.toggleSidebar);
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
