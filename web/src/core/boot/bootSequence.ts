/**
 * The start-up order of the page. Every step is a function so the order can be observed;
 * the main module supplies the real ones (some are still seams owned by later work).
 */
export interface BootSteps {
  startInteractionCounters(): void;
  installGlass(): void;
  startFormFactorTracking(): void;
  installPlatformAttributes(): void;
  installIosViewport(): void;
  installTitleBar(): void;
  installAndroidBackHandling(): void;
  installClipboardBridge(): void;
  installAutofillGuard(): void;
  selectServiceEnvironment(options: { app: true }): void;
  installRunShutdown(): void;
  refreshCapabilities(): Promise<unknown>;
  applyPlatformAttributes(): void;
  watchMachineChanges(): void;
  restoreProxyOverride(): Promise<unknown> | void;
  wireGateways(): void;
  openConversationStore(): Promise<unknown>;
  backfillWorkspaceOwnership(): Promise<unknown>;
  loadInstalledSkills(): Promise<unknown>;
  ensureDefaultSkills(): Promise<unknown>;
  startRemoteControl(): Promise<unknown>;
  initMobileAutoReattach(): Promise<unknown>;
  ensureDefaultWorkspaceOnLaunch(): Promise<unknown>;
  installDeepLinks(): Promise<unknown>;
  loadServerConfigCopy(): void;
  loadQuickPromptsSnapshot(): void;
  getAppVersion(): Promise<string>;
  setQuickPromptsVersion(version: string): void;
  decideCrashScene(): Promise<{ show: string }>;
  replaceRouteWithHome(): void;
  startConfigHydration(): Promise<unknown>;
  fetchServerConfig(): Promise<unknown>;
  reapplyClientView(): void;
  fetchQuickPrompts(): Promise<unknown>;
  bootstrapAuth(): Promise<unknown>;
  restorePendingQuestions(): Promise<unknown>;
  render(): void;
  applySystemBars(): void;
  startBlackboxRecorder(appVersion: string): void;
  scheduleIdleWork(): void;
  installQuitHandshake(): void;
}

export interface BootEnvironment {
  /** The shell's internals object is present. */
  inShell: boolean;
  requestFrame?: (callback: () => void) => void;
  markBooted?: () => void;
}

function swallow(value: unknown): void {
  if (value && typeof (value as Promise<unknown>).catch === 'function')
    (value as Promise<unknown>).catch(() => undefined);
}

/** Runs the sequence; resolves once the first render was started and the page marked booted. */
export function runBootSequence(steps: BootSteps, env: BootEnvironment): Promise<void> {
  const frame =
    env.requestFrame ??
    ((cb: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(cb, 0)));
  const markBooted =
    env.markBooted ??
    (() => {
      (window as unknown as Record<string, unknown>).__QUORVIK_BOOTED__ = true;
    });

  steps.startInteractionCounters();
  steps.installGlass();
  steps.startFormFactorTracking();
  steps.installPlatformAttributes();
  steps.installIosViewport();
  steps.installTitleBar();
  steps.installAndroidBackHandling();
  steps.installClipboardBridge();
  steps.installAutofillGuard();
  steps.selectServiceEnvironment({ app: true });
  steps.installRunShutdown();
  if (env.inShell) steps.installQuitHandshake();
  void steps
    .refreshCapabilities()
    .catch(() => undefined)
    .finally(() => {
      steps.applyPlatformAttributes();
      steps.watchMachineChanges();
    });
  swallow(steps.restoreProxyOverride());
  steps.wireGateways();
  steps
    .openConversationStore()
    .then(() => steps.backfillWorkspaceOwnership())
    .catch((error: unknown) => console.error('local conversation database initialization failed', error));
  steps
    .loadInstalledSkills()
    .then(() => steps.ensureDefaultSkills())
    .catch(() => undefined);
  if (env.inShell) {
    // Failures of these surface as unhandled rejections and reach the error ring.
    void steps.startRemoteControl();
    void steps.initMobileAutoReattach();
    steps
      .ensureDefaultWorkspaceOnLaunch()
      .catch((error: unknown) => console.warn('default workspace not ready', error));
    swallow(steps.installDeepLinks());
  }
  steps.loadServerConfigCopy();
  steps.loadQuickPromptsSnapshot();
  steps
    .getAppVersion()
    .then((version) => steps.setQuickPromptsVersion(version))
    .catch(() => undefined);

  const crash = steps.decideCrashScene().then((decision) => {
    if (decision?.show === 'home') steps.replaceRouteWithHome();
  });
  const hydration = steps.startConfigHydration().catch(() => undefined);

  return new Promise<void>((resolve) => {
    let started = false;
    const finish = () => {
      if (started) return;
      started = true;
      steps
        .fetchServerConfig()
        .then(() => steps.reapplyClientView())
        .catch(() => undefined);
      swallow(steps.fetchQuickPrompts());
      swallow(steps.bootstrapAuth());
      steps.restorePendingQuestions().catch(() => undefined);
      // A render that throws leaves the page unbooted, so the boot guard reports it.
      steps.render();
      frame(() => steps.applySystemBars());
      markBooted();
      if (env.inShell) {
        steps
          .getAppVersion()
          .then((version) => steps.startBlackboxRecorder(version))
          .catch(() => undefined);
      }
      steps.scheduleIdleWork();
      resolve();
    };
    crash.then(() => hydration).then(finish, finish);
    crash.catch(finish);
  });
}
