import { getCapabilities, onCapabilitiesChange } from '../host/nativeHost';

export type FormFactor = 'desktop' | 'tablet' | 'phone';

let current: FormFactor = 'desktop';
const listeners = new Set<() => void>();
let memory: { width: number; height: number } | null = null;

export function formFactorOf(family: string, shortSide: number): FormFactor {
  if (family !== 'mobile') return 'desktop';
  return shortSide < 600 ? 'phone' : 'tablet';
}

/** A height that shrinks while the width stays (an on-screen keyboard) does not count. */
export function windowShortSide(): number {
  if (typeof window === 'undefined') return Infinity;
  const width = window.innerWidth;
  let height = window.innerHeight;
  if (memory && memory.width === width) height = Math.max(memory.height, height);
  memory = { width, height };
  return Math.min(width, height);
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

function recompute(): void {
  const next = formFactorOf(getCapabilities().family, windowShortSide());
  if (typeof document !== 'undefined') {
    if (next === 'desktop') document.documentElement.removeAttribute('data-form-factor');
    else document.documentElement.setAttribute('data-form-factor', next);
  }
  if (next !== current) {
    current = next;
    for (const listener of [...listeners]) listener();
  }
}

export function startFormFactorTracking(): () => void {
  recompute();
  const stopCaps = onCapabilitiesChange(recompute);
  if (typeof window === 'undefined') return stopCaps;
  window.addEventListener('resize', recompute);
  window.addEventListener('orientationchange', recompute);
  return () => {
    stopCaps();
    window.removeEventListener('resize', recompute);
    window.removeEventListener('orientationchange', recompute);
  };
}

export function _resetFormFactorForTest(): void {
  current = 'desktop';
  memory = null;
  listeners.clear();
}
