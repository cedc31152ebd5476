/**
 * The composer's microphone: the first press starts a dictation, the second ends it and hands the
 * text to the draft. Where voice input is unavailable the button stays, and pressing it says why.
 */
import { Mic, Square } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { VoiceDictation, VoiceInput } from '../../core/device/voiceInput';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';

const TOAST_KEY = 'composer-voice';

type Phase = 'idle' | 'starting' | 'recording' | 'transcribing';

/** The text for a microphone that could not be opened, by the media error's name. */
function startFailureKey(error: unknown): string {
  const name = error instanceof Error || error instanceof DOMException ? error.name : '';
  if (name === 'NotAllowedError' || name === 'SecurityError') return 'shell:composer.voice.denied';
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return 'shell:composer.voice.noDevice';
  return 'shell:composer.voice.failed';
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function VoiceButton({ voice, onText }: { voice: VoiceInput; onText(text: string): void }) {
  const { t } = useT();
  const [phase, setPhase] = useState<Phase>('idle');
  const running = useRef<VoiceDictation | null>(null);
  const mounted = useRef(true);
  // Leaving the composer ends a recording and releases the microphone.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      void running.current?.cancel();
      running.current = null;
    };
  }, []);

  const press = async () => {
    if (!voice.available) {
      showToast('warn', t(`shell:composer.voice.unavailable.${voice.reason}`), { key: TOAST_KEY });
      return;
    }
    if (phase === 'recording') {
      const dictation = running.current;
      running.current = null;
      if (!dictation) return setPhase('idle');
      setPhase('transcribing');
      try {
        const text = await dictation.finish();
        if (!mounted.current) return;
        if (text) onText(text);
        else showToast('info', t('shell:composer.voice.nothingHeard'), { key: TOAST_KEY });
      } catch (error) {
        showToast('danger', t('shell:composer.voice.failed'), { description: messageOf(error), key: TOAST_KEY });
      } finally {
        if (mounted.current) setPhase('idle');
      }
      return;
    }
    if (phase !== 'idle') return;
    setPhase('starting');
    try {
      const dictation = await voice.start();
      if (!mounted.current) return void dictation.cancel();
      running.current = dictation;
      setPhase('recording');
    } catch (error) {
      if (mounted.current) setPhase('idle');
      const key = startFailureKey(error);
      showToast('danger', t(key), {
        ...(key === 'shell:composer.voice.failed' ? { description: messageOf(error) } : {}),
        key: TOAST_KEY,
      });
    }
  };

  const recording = phase === 'recording';
  const label = !voice.available
    ? t(`shell:composer.voice.unavailable.${voice.reason}`)
    : recording
      ? t('shell:composer.voice.stop')
      : phase === 'transcribing'
        ? t('shell:composer.voice.transcribing')
        : t('shell:composer.voice.start');
  return (
    <button
      type="button"
      className="qv-icon-btn"
      data-testid="composer-voice"
      data-available={voice.available ? 'true' : 'false'}
      data-phase={phase}
      aria-label={label}
      aria-pressed={recording}
      title={label}
      disabled={phase === 'starting' || phase === 'transcribing'}
      onClick={() => void press()}
    >
      {recording ? <Square size={14} aria-hidden="true" /> : <Mic size={16} aria-hidden="true" />}
    </button>
  );
}
