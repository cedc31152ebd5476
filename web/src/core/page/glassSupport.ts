function iosMajor(ua: string): number | null {
  if (!/iPhone|iPad|iPod/.test(ua)) return null;
  const match = /OS (\d+)[._]/.exec(ua);
  return match ? Number(match[1]) : null;
}

function supportsBackdrop(): boolean {
  const css = typeof CSS !== 'undefined' && typeof CSS.supports === 'function' ? CSS : null;
  if (!css) return false;
  return css.supports('backdrop-filter', 'blur(1px)') || css.supports('-webkit-backdrop-filter', 'blur(1px)');
}

function prefersReducedTransparency(): MediaQueryList | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  return window.matchMedia('(prefers-reduced-transparency: reduce)');
}

export function isGlassSupported(ua: string = navigator.userAgent): boolean {
  const ios = iosMajor(ua);
  if (ios !== null && ios < 17) return false;
  if (!supportsBackdrop()) return false;
  return !prefersReducedTransparency()?.matches;
}

export function applyGlassSupport(): void {
  const root = document.documentElement;
  if (isGlassSupported()) root.removeAttribute('data-glass');
  else root.setAttribute('data-glass', 'off');
}

/** Applies now and whenever the reduced-transparency preference changes. */
export function installGlassSupport(): () => void {
  applyGlassSupport();
  const query = prefersReducedTransparency();
  query?.addEventListener('change', applyGlassSupport);
  return () => query?.removeEventListener('change', applyGlassSupport);
}
