import type { ServiceEnvironment } from '../transportConfig';
import { currentEnvironment } from './environment';

/** The model gateway of the current service environment, read at each request. */
export const serviceEnvironment: ServiceEnvironment = { openaiBase: () => currentEnvironment().openaiBase };
