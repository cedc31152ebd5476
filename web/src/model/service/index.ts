// The client of the maker's service: envelope, sign-in, account state, runtime tokens, QR sign-in,
// risk snapshot and check-in, hook change notices and the background run list.
export * from './client';
export * from './environment';
export * from './records';

export {
  createSecretStore,
  memorySecretBackend,
  nativeSecretBackend,
  type SecretStore,
  type SecretBackend,
} from './secretStore';
export {
  createAuthService,
  type AuthService,
  type AuthServiceDeps,
  type BootstrapResult,
  type SignInVia,
  type LoginStep,
} from './authService';
export {
  createAuthStore,
  SELECTION_KEYS,
  type AuthStore,
  type AuthState,
  type AuthStatus,
  type AccountHooks,
  type AuthStoreDeps,
} from './authStore';
export { RuntimeTokens, stableDeviceId, type GatewayAccess, type RuntimeTokenDeps } from './runtimeTokens';
export {
  runQrLogin,
  formatQrCode,
  normalizeQrCode,
  type QrLoginResult,
  type QrLoginEvent,
  type QrSession,
  type RunQrLoginOptions,
} from './qrLogin';
export { startBehaviourCounters, type NativeRiskProfile, type RiskSlot, type BehaviourCounters } from './risk';

export { type BackgroundRun } from './backgroundRuns';
export {
  authErrorMessage,
  browserLoginStore,
  browserSignInAddress,
  resetOnSignIn,
  type BrowserLoginPhase,
  type BrowserLoginState,
} from './signInHelpers';
