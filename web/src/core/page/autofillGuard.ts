interface AutofillBridge {
  cancel(): void;
}

function bridge(): AutofillBridge | undefined {
  const candidate = (globalThis as { QuorvikAutofill?: AutofillBridge }).QuorvikAutofill;
  return candidate && typeof candidate.cancel === 'function' ? candidate : undefined;
}

function isField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'iframe' || (el as HTMLElement).isContentEditable === true;
}

function outsideAllowed(el: Element): boolean {
  return !el.closest('[data-autofill="allow"]');
}

/** Dismisses the system's autofill offer outside fields that allow it (mobile builds only). */
export function installAutofillGuard(): () => void {
  if (!bridge() || typeof document === 'undefined') return () => undefined;
  const onFocus = (event: FocusEvent) => {
    const el = event.target instanceof Element ? event.target : null;
    if (!el || !isField(el) || !outsideAllowed(el)) return;
    const cancel = () => {
      const focused = document.activeElement;
      if (focused && focused === el && outsideAllowed(focused)) {
        try {
          bridge()?.cancel();
        } catch {
          // ignored
        }
      }
    };
    cancel();
    setTimeout(cancel, 300);
    setTimeout(cancel, 1000);
  };
  document.addEventListener('focusin', onFocus, true);
  return () => document.removeEventListener('focusin', onFocus, true);
}
