import { getCapabilities, onCapabilitiesChange } from '../host/nativeHost';

export type FormFactor = 'desktop' | 'tablet' | 'phone';

/** What the running tracker last computed; a desktop while none runs. */
let current: FormFactor = 'desktop';
const listeners = new Set<() => void>();

export function formFactorOf(family: string, shortSide: number): FormFactor {
  if (family !== 'mobile') return 'desktop';
  return shortSide < 600 ? 'phone' : 'tablet';
}

/**
 * Reads the window's short side. A height that shrinks while the width stays (an on-screen
 * keyboard) does not count: the reader remembers the tallest height seen at the current width.
 */
function windowShortSideReader(): () => number {
  let memory: { width: number; height: number } | null = null;
  return () => {
    if (typeof window === 'undefined') return Infinity;
    const width = window.innerWidth;
    let height = window.innerHeight;
    if (memory && memory.width === width) height = Math.max(memory.height, height);
    memory = { width, height };
    return Math.min(width, height);
  };
}

export function currentFormFactor(): FormFactor {
  return current;
}

export function onFormFactorChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function update(next: FormFactor): void {
  if (typeof document !== 'undefined') {
    if (next === 'desktop') document.documentElement.removeAttribute('data-form-factor');
    else document.documentElement.setAttribute('data-form-factor', next);
  }
  if (next !== current) {
    current = next;
    for (const listener of [...listeners]) listener();
  }
}

/**
 * Follows the platform family and the window's size. Stopping returns the page to a desktop, as
 * before the first start.
 */
export function startFormFactorTracking(): () => void {
  const shortSide = windowShortSideReader();
  const recompute = () => update(formFactorOf(getCapabilities().family, shortSide()));
  recompute();
  const stopCaps = onCapabilitiesChange(recompute);
  if (typeof window !== 'undefined') {
    window.addEventListener('resize', recompute);
    window.addEventListener('orientationchange', recompute);
  }
  return () => {
    stopCaps();
    if (typeof window !== 'undefined') {
      window.removeEventListener('resize', recompute);
      window.removeEventListener('orientationchange', recompute);
    }
    update('desktop');
  };
}
