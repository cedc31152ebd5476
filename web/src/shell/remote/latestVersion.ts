/** The newest published Quorvik version for a device's platform, as the device dialog shows it. */
import { useEffect, useSyncExternalStore } from 'react';
import { platformKeyOf } from '../../remote/controller/latestVersion';
import { useServices } from '../../view/services/ServicesProvider';

export { isVersionBehind } from '../../remote/controller/latestVersion';

/** The newest version for a device platform; undefined while unknown. */
export function useLatestAppVersion(platform: string | undefined, enabled = true): string | undefined {
  const source = useServices().latestVersions;
  const key = platformKeyOf(platform);
  useEffect(() => {
    if (enabled) void source.refresh(key);
  }, [source, key, enabled]);
  return useSyncExternalStore(source.subscribe, () => source.get(key));
}
