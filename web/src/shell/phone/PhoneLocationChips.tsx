/** Where chats run: this device or one of the account's computers, as a row of radio chips. */
import { getCapabilities } from '../../core/host/nativeHost';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { useT } from '../ui/useT';
import { updateHomeSearch } from './homeSearch';
import { useComputerConnection } from './phoneDevices';
import type { PhoneDevice } from './remoteDeviceList';
import { useLocationChoice } from './useLocationChoice';

const chipClass = (checked: boolean) =>
  `codex-m-chip flex shrink-0 items-center gap-1.5 rounded-full border px-3 py-1 text-xs ${checked ? 'border-[var(--qv-brand)] bg-[var(--qv-active)] font-medium' : 'border-[var(--qv-border)]'}`;

export function PhoneLocationChips({ devices }: { devices: readonly PhoneDevice[] | null }) {
  const { t } = useT();
  const computer = useActiveComputer();
  const { step } = useComputerConnection();
  const { choice, connecting } = useLocationChoice();
  const currentId = computer.device?.id;
  const local = currentId === undefined && connecting === undefined;
  const phoneName = getCapabilities().os === 'ios' ? t('phone:location.iPhone') : t('phone:location.phone');
  return (
    <div
      role="radiogroup"
      aria-label={t('phone:location.label')}
      className="flex gap-2 overflow-x-auto px-3 py-2"
      data-testid="phone-location-chips"
      data-no-edge-back=""
    >
      <button
        type="button"
        role="radio"
        aria-checked={local}
        className={chipClass(local)}
        data-testid="location-chip-local"
        onClick={() => void choice.chooseLocal()}
      >
        {phoneName}
      </button>
      {(devices ?? []).map((device) => {
        const checked = device.deviceId === (connecting ?? currentId);
        const phase = step?.deviceId === device.deviceId ? step : undefined;
        return (
          <button
            key={device.deviceId}
            type="button"
            role="radio"
            aria-checked={checked}
            className={chipClass(checked)}
            data-testid={`location-chip-${device.deviceId}`}
            onClick={() => void choice.choose(device)}
          >
            {device.name}
            {phase ? (
              <span className="text-[var(--qv-muted)]">{t(phase.label)}</span>
            ) : (
              <span
                aria-label={t(device.online ? 'phone:location.online' : 'phone:location.offlineDot')}
                className={`size-1.5 rounded-full ${device.online ? 'bg-emerald-500' : 'bg-[var(--qv-muted)]'}`}
              />
            )}
          </button>
        );
      })}
      <button
        type="button"
        className={chipClass(false)}
        data-testid="location-chip-add"
        onClick={() => updateHomeSearch({ deviceSheet: true })}
      >
        + {t('phone:location.add')}
      </button>
    </div>
  );
}
