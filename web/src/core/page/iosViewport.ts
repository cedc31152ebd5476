const KEYBOARD_SLACK = 8;

function isTouchIos(): boolean {
  if (typeof window === 'undefined' || typeof CSS === 'undefined' || typeof CSS.supports !== 'function') return false;
  const touch = 'ontouchstart' in window || navigator.maxTouchPoints > 0;
  return touch && CSS.supports('-webkit-touch-callout', 'none');
}

function isEditable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || (el as HTMLElement).isContentEditable === true;
}

/** Keeps the layout height stable on iOS when the on-screen keyboard opens. */
export function installIosViewport(): () => void {
  if (!isTouchIos()) return () => undefined;
  const probe = document.createElement('div');
  probe.id = 'ios-safe-area-probe';
  probe.style.cssText =
    'position:fixed;top:0;left:0;width:0;visibility:hidden;pointer-events:none;height:calc(env(safe-area-inset-top) + env(safe-area-inset-bottom));';
  document.body.appendChild(probe);
  const topProbe = document.createElement('div');
  topProbe.style.cssText =
    'position:fixed;top:0;left:0;width:0;visibility:hidden;pointer-events:none;height:env(safe-area-inset-top);';
  document.body.appendChild(topProbe);
  const root = document.documentElement;
  let delayed: ReturnType<typeof setTimeout> | null = null;

  const measure = () => {
    const layout = document.body?.clientHeight || root.clientHeight;
    const visible = window.visualViewport?.height ?? window.innerHeight;
    const portrait = window.innerHeight >= window.innerWidth;
    const screenHeight = portrait ? Math.max(screen.width, screen.height) : Math.min(screen.width, screen.height);
    const insets = probe.getBoundingClientRect().height;
    const topInset = topProbe.getBoundingClientRect().height;
    const keyboardOpen = layout - visible > KEYBOARD_SLACK;
    const docHeight = keyboardOpen ? visible : Math.min(Math.max(screenHeight, layout), layout + insets);
    root.style.setProperty('--ios-root-height', `${docHeight - topInset}px`);
    if (keyboardOpen && isEditable(document.activeElement)) root.setAttribute('data-ios-editing', 'true');
    else root.removeAttribute('data-ios-editing');
    if (root.scrollHeight <= docHeight && window.scrollY !== 0) window.scrollTo(0, 0);
  };
  const soon = () => {
    measure();
    requestAnimationFrame(measure);
    if (delayed) clearTimeout(delayed);
    delayed = setTimeout(measure, 120);
  };
  const later = () => {
    requestAnimationFrame(measure);
    if (delayed) clearTimeout(delayed);
    delayed = setTimeout(measure, 120);
  };
  window.addEventListener('resize', measure);
  window.addEventListener('scroll', measure);
  window.visualViewport?.addEventListener('resize', measure);
  window.visualViewport?.addEventListener('scroll', measure);
  window.addEventListener('pageshow', soon);
  window.addEventListener('orientationchange', soon);
  document.addEventListener('visibilitychange', soon);
  document.addEventListener('focusin', soon);
  document.addEventListener('focusout', later);
  measure();
  return () => {
    window.removeEventListener('resize', measure);
    window.removeEventListener('scroll', measure);
    window.visualViewport?.removeEventListener('resize', measure);
    window.visualViewport?.removeEventListener('scroll', measure);
    window.removeEventListener('pageshow', soon);
    window.removeEventListener('orientationchange', soon);
    document.removeEventListener('visibilitychange', soon);
    document.removeEventListener('focusin', soon);
    document.removeEventListener('focusout', later);
    probe.remove();
    topProbe.remove();
  };
}
