import { useSyncExternalStore } from 'react';
import type { VisualLevelChoice } from '../../../core/settings/visualLevel';
import { useServices } from '../../services/ServicesProvider';

/** The visualization level the chip shows, from the page's control, followed live. */
export function useVisualLevel(): VisualLevelChoice {
  const control = useServices().visualLevelChoice;
  return useSyncExternalStore(
    (listener) => control.subscribe(listener),
    () => control.effective(),
  );
}
