/** Asks the user to grant the local-network permission while a blocked command waits for it. */
import { Check, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { openLocalNetworkSettings, probeLocalNetwork, type LocalNetworkPrompt } from '../../core/network/localNetwork';
import { useServices } from '../../view/services/ServicesProvider';
import { Modal } from '../ui/Dialog';
import { useT } from '../ui/useT';

const POLL_MS = 1_500;
const CLOSE_AFTER_GRANT_MS = 1_200;

function PromptDialog({ prompt }: { prompt: LocalNetworkPrompt }) {
  const { t } = useT();
  const [granted, setGranted] = useState(false);
  const grantedRef = useRef(false);

  useEffect(() => {
    let stopped = false;
    const probe = async () => {
      const answer = await probeLocalNetwork(prompt.host, prompt.port);
      if (!stopped && answer.state === 'allowed' && !grantedRef.current) {
        grantedRef.current = true;
        setGranted(true);
      }
    };
    void probe();
    const timer = setInterval(() => void probe(), POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [prompt]);

  useEffect(() => {
    if (!granted) return;
    const timer = setTimeout(() => prompt.resolve(true), CLOSE_AFTER_GRANT_MS);
    return () => clearTimeout(timer);
  }, [granted, prompt]);

  const close = () => prompt.resolve(grantedRef.current);
  return (
    <Modal title={t('tools:localNetwork.title')} onClose={close} testId="local-network-setup">
      <p className="text-sm">{t('tools:localNetwork.reason', { host: prompt.host })}</p>
      <p className="mt-2 text-xs text-[var(--qv-muted)]">{t('tools:localNetwork.why')}</p>
      <p
        className="mt-3 flex items-center gap-2 text-sm"
        data-testid="local-network-status"
        {...(granted ? { 'data-granted': '' } : {})}
      >
        {granted ? <Check size={14} aria-hidden /> : <Loader2 size={14} className="animate-spin" aria-hidden />}
        {t(granted ? 'tools:localNetwork.grantedContinue' : 'tools:localNetwork.waiting')}
      </p>
      <h3 className="mt-4 text-sm font-medium">{t('tools:localNetwork.promptTitle')}</h3>
      <p className="text-xs">{t('tools:localNetwork.promptHint')}</p>
      <h3 className="mt-4 text-sm font-medium">{t('tools:localNetwork.manualTitle')}</h3>
      <ol className="list-decimal pl-5 text-xs">
        <li>
          {t('tools:localNetwork.step1')}{' '}
          <button
            type="button"
            className="qv-btn qv-btn-outline"
            data-testid="local-network-open-settings"
            onClick={() => void openLocalNetworkSettings()}
          >
            {t('tools:localNetwork.openSettings')}
          </button>
        </li>
        <li>{t('tools:localNetwork.step2')}</li>
        <li>{t('tools:localNetwork.step3')}</li>
      </ol>
      <div className="mt-4 flex justify-end">
        <button type="button" className="qv-btn qv-btn-brand" onClick={close}>
          {t(granted ? 'tools:localNetwork.done' : 'tools:localNetwork.later')}
        </button>
      </div>
    </Modal>
  );
}

export function LocalNetworkSetupDialog() {
  const { localNetwork } = useServices();
  const prompt = useSyncExternalStore(localNetwork.subscribe, localNetwork.prompt, localNetwork.prompt);
  return prompt ? <PromptDialog key={prompt.id} prompt={prompt} /> : null;
}
