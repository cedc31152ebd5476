const FLAG = '__quorvikLiquidGlassInteractionInstalled';
const RELEASE_MS = 360;

function active(): boolean {
  return document.documentElement.getAttribute('data-theme') === 'liquid-glass';
}

export function glassControlOf(target: EventTarget | null): HTMLElement | null {
  const el = target instanceof Element ? target.closest<HTMLElement>('.control-glass') : null;
  if (!el) return null;
  if ((el as HTMLButtonElement).disabled || el.getAttribute('aria-disabled') === 'true') return null;
  return el;
}

function percent(value: number, size: number): string {
  if (size <= 0) return '50%';
  const p = Math.min(120, Math.max(-20, (value / size) * 100));
  return `${p.toFixed(2)}%`;
}

/** Pointer highlight and pressed state of glass controls, installed once per document. */
export function installLiquidGlassInteraction(doc: Document = document): void {
  const marker = doc as unknown as Record<string, unknown>;
  if (marker[FLAG]) return;
  marker[FLAG] = true;
  let hovered: HTMLElement | null = null;
  let pressed: HTMLElement | null = null;
  let pending: { el: HTMLElement; x: number; y: number } | null = null;
  let frame = 0;
  let releaseTimer: ReturnType<typeof setTimeout> | null = null;

  const clearHover = () => {
    if (hovered) {
      hovered.style.removeProperty('--liquid-x');
      hovered.style.removeProperty('--liquid-y');
    }
    hovered = null;
  };

  doc.addEventListener('pointermove', (event: PointerEvent) => {
    const control = active() && event.pointerType !== 'touch' ? glassControlOf(event.target) : null;
    if (control !== hovered) clearHover();
    if (!control) return;
    hovered = control;
    pending = { el: control, x: event.clientX, y: event.clientY };
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (!pending) return;
      const box = pending.el.getBoundingClientRect();
      pending.el.style.setProperty('--liquid-x', percent(pending.x - box.left, box.width));
      pending.el.style.setProperty('--liquid-y', percent(pending.y - box.top, box.height));
      pending = null;
    });
  });
  doc.addEventListener('pointerleave', clearHover, true);

  doc.addEventListener(
    'pointerdown',
    (event: PointerEvent) => {
      if (!active()) return;
      const control = glassControlOf(event.target);
      if (!control) return;
      const box = control.getBoundingClientRect();
      control.style.setProperty('--liquid-press-x', percent(event.clientX - box.left, box.width));
      control.style.setProperty('--liquid-press-y', percent(event.clientY - box.top, box.height));
      if (pressed && pressed !== control) pressed.removeAttribute('data-liquid-pressed');
      pressed = control;
      control.setAttribute('data-liquid-pressed', 'true');
    },
    true,
  );
  const release = () => {
    const target = pressed;
    if (!target) return;
    if (releaseTimer) clearTimeout(releaseTimer);
    releaseTimer = setTimeout(() => {
      target.removeAttribute('data-liquid-pressed');
      if (pressed === target) pressed = null;
    }, RELEASE_MS);
  };
  doc.addEventListener('pointerup', release, true);
  doc.addEventListener('pointercancel', release, true);
  doc.defaultView?.addEventListener('blur', release);
}
