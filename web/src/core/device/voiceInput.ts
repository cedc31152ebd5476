/**
 * Voice input (dictation): the microphone through the capture worklet, the recording written as
 * WAV and turned into text by a transcriber. Where the web view has no microphone or no
 * transcriber exists, the page gets the unavailable form with its reason, which the composer tells
 * the user when the microphone button is pressed.
 */
import { encodeWav, startVoiceCapture, type VoiceCaptureDeps } from './voiceCapture';

/** Why voice input cannot run here: no microphone access in this web view, or nothing to turn speech into text. */
export type VoiceUnavailableReason = 'microphone' | 'transcription';

/** Turns a recording (16-bit mono PCM WAV) into text. */
export interface VoiceTranscriber {
  transcribe(wav: Uint8Array): Promise<string>;
}

/** One running dictation. */
export interface VoiceDictation {
  /** Ends the recording, releases the microphone and answers the text that was said (trimmed). */
  finish(): Promise<string>;
  /** Ends the recording and drops it. */
  cancel(): Promise<void>;
}

export type VoiceInput =
  | {
      available: true;
      /** Opens the microphone; rejects with the media error (NotAllowedError, NotFoundError, …). */
      start(): Promise<VoiceDictation>;
    }
  | { available: false; reason: VoiceUnavailableReason };

/** Dictation over a microphone and a transcriber. */
export function voiceDictation(capture: VoiceCaptureDeps, transcriber: VoiceTranscriber): VoiceInput {
  return {
    available: true,
    async start() {
      const recording = await startVoiceCapture(capture);
      return {
        async finish() {
          const recorded = await recording.stop();
          if (recorded.samples.length === 0) return '';
          return (await transcriber.transcribe(encodeWav(recorded))).trim();
        },
        cancel: () => recording.cancel(),
      };
    },
  };
}

export function unavailableVoiceInput(reason: VoiceUnavailableReason): VoiceInput {
  return { available: false, reason };
}

/** Voice input where both halves exist, else the unavailable form naming the first one missing. */
export function voiceInputOf(parts: {
  capture: VoiceCaptureDeps | null;
  transcriber: VoiceTranscriber | null;
}): VoiceInput {
  if (!parts.capture) return unavailableVoiceInput('microphone');
  if (!parts.transcriber) return unavailableVoiceInput('transcription');
  return voiceDictation(parts.capture, parts.transcriber);
}
