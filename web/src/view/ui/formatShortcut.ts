/** Shortcut texts as this system writes them for the user's platform. */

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
