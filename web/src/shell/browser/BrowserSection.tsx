/** "Browser" in the models tab: whether the Connector extension is connected, and its setup. */
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { callNative } from '../../core/host/callNative';
import { capabilitiesStore } from '../../core/host/nativeHost';
import type { BrowserStatus } from '../../core/browser/records';
import { requestExtensionSetup } from '../../agent/browser/extensionSetup';
import { Row } from '../settings/Row';
import { useT } from '../ui/useT';

export function BrowserSection() {
  const { t } = useT();
  const family = useStore(capabilitiesStore, (s) => s.capabilities.family);
  const [status, setStatus] = useState<BrowserStatus | null | undefined>(undefined);
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (family !== 'desktop') return;
    let live = true;
    callNative<BrowserStatus>('browser_status').then(
      (next) => live && setStatus(next),
      () => live && setStatus(null),
    );
    return () => {
      live = false;
    };
  }, [family, round]);
  if (family !== 'desktop') return null;
  const connected = status?.extension === true;
  const text =
    status === undefined
      ? t('settings:browser.checking')
      : status === null
        ? t('settings:browser.unavailable')
        : connected
          ? t('settings:browser.connected')
          : t('settings:browser.notConnected');
  const setUp = async () => {
    await requestExtensionSetup({ reason: '' });
    setRound((n) => n + 1);
  };
  return (
    <section data-testid="settings-browser">
      <h3 className="text-sm font-semibold">{t('settings:browser.title')}</h3>
      <Row label={t('settings:browser.extension')} hint={t('settings:browser.extensionHint')}>
        <span className={connected ? 'qv-ok text-sm' : 'text-sm'} data-testid="settings-browser-extension">
          {text}
        </span>
        <button type="button" className="qv-button" data-testid="settings-browser-setup" onClick={() => void setUp()}>
          {connected ? t('settings:browser.reinstall') : t('settings:browser.setUp')}
        </button>
      </Row>
    </section>
  );
}
