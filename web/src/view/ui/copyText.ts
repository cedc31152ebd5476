import { hasInternals } from '../../core/shell/internals';
import { writeClipboardText } from '../../core/shell/plugins/clipboard';

/** True when the text reached the clipboard: the shell's clipboard, the browser's, then a hidden field. */
export async function copyText(text: string): Promise<boolean> {
  if (hasInternals()) {
    try {
      await writeClipboardText(text);
      return true;
    } catch {
      // fall through to the page's own ways
    }
  }
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through
  }
  try {
    const field = document.createElement('textarea');
    field.value = text;
    field.setAttribute('readonly', '');
    field.style.position = 'fixed';
    field.style.opacity = '0';
    document.body.appendChild(field);
    field.select();
    const ok = typeof document.execCommand === 'function' && document.execCommand('copy');
    field.remove();
    return ok;
  } catch {
    return false;
  }
}
