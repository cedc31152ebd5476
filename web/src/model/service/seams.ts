import { configureModelTransport, type ServiceEnvironment } from '../transportConfig';
import { currentEnvironment, loadServiceEnvironments } from './environment';

/** The model gateway of the current service environment, read at each request. */
export const serviceEnvironment: ServiceEnvironment = { openaiBase: () => currentEnvironment().openaiBase };

/**
 * Points the model transport at the current service environment's model gateway. Call once at
 * start; the environments are read from the native service configuration in the background.
 */
export function installServiceSeams(): Promise<void> {
  configureModelTransport({ service: serviceEnvironment });
  return loadServiceEnvironments().then(() => undefined);
}
