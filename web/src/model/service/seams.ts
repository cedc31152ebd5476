import { configureModelTransport } from '../transportConfig';
import { currentEnvironment, loadServiceEnvironments } from './environment';

/**
 * Points the model transport at the current service environment's model gateway. Call once at
 * start; the environments are read from the native service configuration in the background.
 */
export function installServiceSeams(): Promise<void> {
  configureModelTransport({ service: { openaiBase: () => currentEnvironment().openaiBase } });
  return loadServiceEnvironments().then(() => undefined);
}
