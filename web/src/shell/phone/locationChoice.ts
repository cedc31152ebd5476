/** Choosing where chats run from the phone: this device, or one of the account's computers. */
import type { PhoneDevice } from './remoteDeviceList';

export interface LocationChoiceEnv {
  connect(deviceId: string): Promise<unknown>;
  backToLocal(): Promise<void>;
  /** An offline computer was chosen. */
  offline(device: PhoneDevice): void;
  failed(error: unknown): void;
  changed(): void;
}

export interface LocationChoice {
  /** The computer being connected to, if any. */
  connecting(): string | undefined;
  choose(device: PhoneDevice): Promise<void>;
  /** The local chip: while a connection runs it cancels the choice instead. */
  chooseLocal(): Promise<void>;
}

export function createLocationChoice(env: LocationChoiceEnv): LocationChoice {
  let connecting: { deviceId: string; cancelled: boolean } | undefined;
  return {
    connecting: () => connecting?.deviceId,
    async choose(device) {
      if (!device.online) {
        env.offline(device);
        return;
      }
      const attempt = { deviceId: device.deviceId, cancelled: false };
      connecting = attempt;
      env.changed();
      try {
        await env.connect(device.deviceId);
        // The user went back to this device while it connected: honour that once it is done.
        if (attempt.cancelled) await env.backToLocal();
      } catch (error) {
        if (!attempt.cancelled) env.failed(error);
      } finally {
        if (connecting === attempt) connecting = undefined;
        env.changed();
      }
    },
    async chooseLocal() {
      if (connecting) {
        connecting.cancelled = true;
        connecting = undefined;
        env.changed();
        return;
      }
      await env.backToLocal();
      env.changed();
    },
  };
}
