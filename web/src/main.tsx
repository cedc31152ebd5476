import { createRoot } from 'react-dom/client';
import { bootSeams } from './boot/seams';
import { afterFirstInput } from './core/page/afterFirstInput';
import { pageMark } from './core/page/pageMark';
import { runWhenIdle } from './core/page/runWhenIdle';
import { prefetchMachineText } from './boot/machineText';
import { startBlackboxRecorder } from './core/boot/blackbox';
import { runBootSequence, type BootSteps } from './core/boot/bootSequence';
import { installDeepLinks } from './core/boot/deepLink';
import { hasInternals } from './core/shell/internals';
import { getCurrentDeepLinks, onDeepLink } from './core/shell/plugins/deepLink';
import { refreshCapabilities, watchCapabilityChanges } from './core/host/nativeHost';
import { getAppVersion } from './core/device/appVersion';
import { startFormFactorTracking } from './core/device/formFactor';
import { restoreProxyOverride } from './core/device/proxy';
import { installAutofillGuard } from './core/page/autofillGuard';
import { installGlassSupport } from './core/page/glassSupport';
import { installIosViewport } from './core/page/iosViewport';
import { installLiquidGlassInteraction } from './core/page/liquidGlass';
import { installRefraction } from './core/page/refraction';
import { applySystemBars } from './core/settings/systemBars';
import { installTitleBar } from './core/settings/titleBar';
import { uiStore } from './core/settings/uiStore';
import './shell/app.css';
import { App } from './shell/App';
import { ServicesProvider } from './view/services/ServicesProvider';
import { pageServices } from './boot/page';
import { getRouter, startRouterLoad } from './shell/router';
import { registerStartRoutes } from './shell/startRoutes';
import { whenWorkbenchShown } from './shell/workbenchShown';
import './mcp/register';
import { installVisualProbeHook } from './preview/probe';
import { installRemoteAutomationHook } from './remote/controller/automation';

pageMark('main:evaluated');
/** The page's services (composed by the boot step that first needs them) and the boot steps over them. */
export const appServices = pageServices();
const { accountSeam, chatScreensSeam, notificationsSeam, persistenceSeam, sharingSeam, skillsSeam, turnEngineSeam } =
  bootSeams(appServices);
registerStartRoutes();
// Under automation only: the preview isolation probe and remote mode for the page's driver.
installVisualProbeHook();
installRemoteAutomationHook(() => appServices().remoteMode);
void uiStore; // created by this import, over the settings storage the entry opened

const steps: BootSteps = {
  startInteractionCounters: accountSeam.startInteractionCounters,
  installGlass() {
    installLiquidGlassInteraction();
    installGlassSupport();
    installRefraction();
  },
  startFormFactorTracking: () => void startFormFactorTracking(),
  installPlatformAttributes: chatScreensSeam.installPlatformAttributes,
  installIosViewport: () => void installIosViewport(),
  installTitleBar: () => void installTitleBar(),
  installAndroidBackHandling: chatScreensSeam.installAndroidBackHandling,
  installClipboardBridge: chatScreensSeam.installClipboardBridge,
  installAutofillGuard: () => void installAutofillGuard(),
  selectServiceEnvironment: (options) => void accountSeam.selectServiceEnvironment(options),
  installRunShutdown: turnEngineSeam.installRunShutdown,
  installQuitHandshake: () =>
    void appServices()
      .quit.install(appServices().parts.core.storage.flush)
      .catch(() => undefined),
  refreshCapabilities,
  applyPlatformAttributes: chatScreensSeam.applyPlatformAttributes,
  watchMachineChanges: () => void watchCapabilityChanges().catch(() => undefined),
  restoreProxyOverride,
  wireGateways: accountSeam.wireGateways,
  openConversationStore: persistenceSeam.openConversationStore,
  backfillWorkspaceOwnership: persistenceSeam.backfillWorkspaceOwnership,
  loadInstalledSkills: skillsSeam.loadInstalledSkills,
  ensureDefaultSkills: skillsSeam.ensureDefaultSkills,
  async startRemoteControl() {
    await turnEngineSeam.startRemoteControl();
    await notificationsSeam.installNotificationOutlets({ deviceName: appServices().executor.deviceName });
  },
  initMobileAutoReattach: turnEngineSeam.initMobileAutoReattach,
  ensureDefaultWorkspaceOnLaunch: () => appServices().workspacePicker.ensureDefaultWorkspaceOnLaunch(),
  installDeepLinks: () =>
    installDeepLinks(
      {
        storage: () => appServices().settings,
        navigate: (to) => void getRouter().navigate(to as never),
        parseShareLink: sharingSeam.parseShareLink,
        signInWithToken: accountSeam.signInWithToken,
      },
      { onDeepLink, getCurrent: getCurrentDeepLinks },
    ),
  loadServerConfigCopy: accountSeam.loadServerConfigCopy,
  loadQuickPromptsSnapshot: chatScreensSeam.loadQuickPromptsSnapshot,
  getAppVersion,
  setQuickPromptsVersion: chatScreensSeam.setQuickPromptsVersion,
  decideCrashScene: chatScreensSeam.decideCrashScene,
  replaceRouteWithHome: () => getRouter().history.replace('/'),
  startConfigHydration: accountSeam.startConfigHydration,
  fetchServerConfig: accountSeam.fetchServerConfig,
  reapplyClientView: accountSeam.reapplyClientView,
  fetchQuickPrompts: chatScreensSeam.fetchQuickPrompts,
  bootstrapAuth: accountSeam.bootstrap,
  restorePendingQuestions: turnEngineSeam.restorePendingQuestions,
  render() {
    const root = document.getElementById('root');
    if (!root) throw new Error('mount element #root is missing');
    pageMark('boot:render');
    void startRouterLoad({ shell: appServices().shell });
    createRoot(root).render(
      <ServicesProvider services={appServices()}>
        <App slots={{ ErrorBoundary: chatScreensSeam.ErrorBoundary, TooltipLayer: chatScreensSeam.TooltipLayer }} />
      </ServicesProvider>,
    );
  },
  applySystemBars,
  startBlackboxRecorder(appVersion) {
    startBlackboxRecorder({
      appVersion,
      route: () => getRouter().state.location.pathname,
      busy: turnEngineSeam.busySessionIds,
    });
  },
  scheduleIdleWork() {
    runWhenIdle(chatScreensSeam.preloadMarkdownRenderer, 1500);
    runWhenIdle(chatScreensSeam.preloadLazyPages, 3000);
    // Code blocks come only with a conversation opened or an answer asked for, both on the
    // workbench and after the user's first key or click: the grammars wait for both rather than
    // sit in memory from boot (or from the first key typed into the sign-in form).
    afterFirstInput(() => whenWorkbenchShown(() => runWhenIdle(chatScreensSeam.prewarmHighlighter, 15000)));
    // The first prompt takes the machine's facts, whose probes start a process per tool: asked for
    // once the user is at work on the workbench, they are there before the first message is sent.
    afterFirstInput(() =>
      whenWorkbenchShown(() => runWhenIdle(() => prefetchMachineText(appServices().machine), 2000)),
    );
    runWhenIdle(() => {
      try {
        chatScreensSeam.installTelemetry();
      } catch {
        // telemetry is optional
      }
    }, 5000);
  },
};

void runBootSequence(steps, { inShell: hasInternals() });
