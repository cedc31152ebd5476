/** The window's form factor as React state. */
import { useSyncExternalStore } from 'react';
import { currentFormFactor, onFormFactorChange, type FormFactor } from '../../core/device/formFactor';

export function useFormFactor(): FormFactor {
  return useSyncExternalStore(onFormFactorChange, currentFormFactor, () => 'desktop');
}

export function useIsPhone(): boolean {
  return useFormFactor() === 'phone';
}
