import { t } from '../i18n/i18n';
import { invoke } from '../shell/invoke';
import * as plugin from '../shell/plugins/notification';
import { listen } from '../shell/events';

export type PermissionState = 'granted' | 'denied' | 'prompt' | 'unsupported';

export interface HostNotification {
  id: string;
  title: string;
  body?: string;
  sound: boolean;
  threadId?: string;
  category?: string;
  extra?: Record<string, string>;
}

export interface HostNotifications {
  permission(): Promise<PermissionState>;
  request(): Promise<PermissionState>;
  show(n: HostNotification): Promise<boolean>;
  onActivated(handler: (extra: Record<string, string>) => void): Promise<() => void>;
  setBadge(count: number): Promise<void>;
  requestAttention(): Promise<void>;
}

function ua(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent;
}

function isAndroid(): boolean {
  return /android/i.test(ua());
}

const CHANNELS: [string, number][] = [
  ['attention', 4],
  ['result', 3],
  ['task', 2],
];

function importance(level: number): number {
  // Plugin scale: 4 high, 3 default, 2 low, 1 min.
  if (level >= 4) return 4;
  if (level === 3) return 3;
  if (level === 2) return 2;
  return 1;
}

function channelOf(category: string | undefined): string {
  return category === 'attention' || category === 'task' ? category : 'result';
}

function stringify(record: Record<string, unknown> | undefined, dropNullish: boolean): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(record ?? {})) {
    if (dropNullish && (value === null || value === undefined)) continue;
    out[key] = typeof value === 'string' ? value : String(value);
  }
  return out;
}

/**
 * The application host's notifications: the desktop's own, else the notification plugin. What it
 * learns (a refused permission, whether the desktop has its own, the Android channels) is kept per
 * instance.
 */
export function createAppNotifications(): HostNotifications {
  let mobileResult: boolean | null = null;
  let nativeAvailable: Promise<boolean> | null = null;
  let pluginRefused = false;
  let channelsCreated: Promise<void> | null = null;

  function isMobile(): boolean {
    mobileResult ??= /android|iphone|ipad|ipod/i.test(ua());
    return mobileResult;
  }

  function hasNativeNotifications(): Promise<boolean> {
    if (isMobile()) return Promise.resolve(false);
    nativeAvailable ??= invoke<boolean>('notify_native_available', {}).then(
      (v) => v === true,
      () => false,
    );
    return nativeAvailable;
  }

  async function pluginPermission(): Promise<PermissionState> {
    try {
      if (await plugin.isPermissionGranted()) return 'granted';
      return pluginRefused ? 'denied' : 'prompt';
    } catch {
      return 'unsupported';
    }
  }

  async function pluginRequest(): Promise<PermissionState> {
    try {
      const answer = await plugin.requestPermission();
      if (answer === 'granted') {
        if (isMobile()) invoke('plugin:quorvik-push|register', {}).catch(() => undefined);
        return 'granted';
      }
      pluginRefused = true;
      return 'denied';
    } catch {
      return 'unsupported';
    }
  }

  function ensureChannels(): Promise<void> {
    channelsCreated ??= (async () => {
      for (const [id, level] of CHANNELS) {
        const channel: Record<string, unknown> = {
          id,
          name: t(`system:androidChannel.${id}.name`),
          description: t(`system:androidChannel.${id}.description`),
          importance: importance(level),
        };
        if (level >= 3) {
          channel.sound = 'default';
          channel.vibration = true;
        }
        await plugin.createChannel(channel).catch(() => undefined);
      }
    })();
    return channelsCreated;
  }

  return {
    async permission() {
      if (await hasNativeNotifications()) {
        try {
          return await invoke<PermissionState>('notify_permission', {});
        } catch {
          // fall through to the plugin
        }
      }
      return pluginPermission();
    },
    async request() {
      if (await hasNativeNotifications()) {
        try {
          return await invoke<PermissionState>('notify_request', {});
        } catch {
          // fall through to the plugin
        }
      }
      return pluginRequest();
    },
    async show(n) {
      if (await hasNativeNotifications()) {
        try {
          const shown = await invoke<boolean>('notify_show', {
            payload: {
              id: n.id,
              title: n.title,
              body: n.body ?? null,
              sound: n.sound,
              threadId: n.threadId ?? null,
              actionLabel: t('common:action.open'),
              extra: n.extra ?? {},
            },
          });
          if (shown === true) return true;
        } catch {
          // fall through to the plugin
        }
      }
      try {
        if ((await pluginPermission()) !== 'granted') return false;
        if (isMobile()) await ensureChannels();
        const options: plugin.PluginNotification = { title: n.title };
        if (n.body !== undefined) options.body = n.body;
        if (isMobile()) options.channelId = channelOf(n.category);
        if (n.threadId !== undefined) options.group = n.threadId;
        options.extra = n.extra ?? {};
        if (n.sound) options.sound = 'default';
        if (n.body && n.body.length > 60) options.largeBody = n.body;
        if (isAndroid()) options.icon = 'ic_stat_quorvik';
        await plugin.sendNotification(options);
        return true;
      } catch {
        return false;
      }
    },
    async onActivated(handler) {
      const removers: (() => void)[] = [];
      if (isMobile()) {
        // The push plugin of mobile builds would deliver "activated" here; absent on the desktop.
      } else {
        try {
          removers.push(
            await listen<Record<string, string> | null>('notification-activated', ({ payload }) =>
              handler(payload ?? {}),
            ),
          );
        } catch {
          // ignored
        }
      }
      try {
        removers.push(
          await plugin.onAction((action) => {
            if (action.actionId !== undefined && action.actionId !== 'tap') return;
            handler(stringify(action.notification?.extra ?? action.extra ?? {}, false));
          }),
        );
      } catch {
        // ignored
      }
      return () => removers.forEach((remove) => remove());
    },
    async setBadge(count) {
      if (!isMobile()) await invoke('badge_sync', { count }).catch(() => undefined);
    },
    async requestAttention() {
      if (!isMobile()) await invoke('request_attention', {}).catch(() => undefined);
    },
  };
}

function browserNotification(): typeof Notification | undefined {
  return typeof Notification === 'undefined' ? undefined : Notification;
}

function browserState(value: string): PermissionState {
  return value === 'granted' || value === 'denied' ? value : 'prompt';
}

/** The browser's notifications, for the page outside the application. */
export function createWebNotifications(): HostNotifications {
  const webActivationHandlers = new Set<(extra: Record<string, string>) => void>();
  return {
    async permission() {
      const N = browserNotification();
      return N ? browserState(N.permission) : 'unsupported';
    },
    async request() {
      const N = browserNotification();
      if (!N) return 'unsupported';
      try {
        return browserState(await N.requestPermission());
      } catch {
        return 'unsupported';
      }
    },
    async show(n) {
      const N = browserNotification();
      if (!N || N.permission !== 'granted') return false;
      try {
        const notification = new N(n.title, { body: n.body ?? '', tag: n.id, silent: !n.sound, data: n.extra ?? {} });
        notification.onclick = () => {
          for (const handler of [...webActivationHandlers]) handler(n.extra ?? {});
          notification.close();
        };
        return true;
      } catch {
        return false;
      }
    },
    async onActivated(handler) {
      webActivationHandlers.add(handler);
      return () => {
        webActivationHandlers.delete(handler);
      };
    },
    async setBadge() {},
    async requestAttention() {},
  };
}
