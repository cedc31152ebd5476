/**
 * Microphone capture for voice input: the first channel of the microphone goes through the
 * capture worklet, which posts 2,048-sample buffers (not one message per 128-sample render
 * quantum). The worklet is a file of the page's own origin because the content security policy
 * refuses script modules from blob URLs.
 */

/** The worklet module's address and the processor name it registers. */
export const VOICE_CAPTURE_WORKLET_URL = '/voice-capture-worklet.js';
export const VOICE_CAPTURE_PROCESSOR = 'quorvik-voice-capture';

/** The parts of the Web Audio and media APIs the capture uses. */
export interface VoiceCaptureDeps {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  createContext(): AudioContext;
  createNode(context: AudioContext, processor: string): AudioWorkletNode;
}

export interface VoiceRecording {
  samples: Float32Array;
  sampleRate: number;
}

export interface VoiceCapture {
  /** Ends the capture, releases the microphone and answers what was recorded. */
  stop(): Promise<VoiceRecording>;
  /** Ends the capture and drops what was recorded. */
  cancel(): Promise<void>;
}

/** The browser's own APIs, or nothing where this web view has no microphone access at all. */
export function browserVoiceCaptureDeps(): VoiceCaptureDeps | null {
  if (typeof navigator === 'undefined' || !navigator.mediaDevices?.getUserMedia) return null;
  if (typeof AudioContext !== 'function' || typeof AudioWorkletNode !== 'function') return null;
  return {
    getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    createContext: () => new AudioContext(),
    createNode: (context, processor) => new AudioWorkletNode(context, processor, { numberOfOutputs: 0 }),
  };
}

/** Opens the microphone and starts collecting its samples through the capture worklet. */
export async function startVoiceCapture(deps: VoiceCaptureDeps): Promise<VoiceCapture> {
  const stream = await deps.getUserMedia({ audio: { channelCount: 1, echoCancellation: true } });
  const context = deps.createContext();
  const release = async () => {
    for (const track of stream.getTracks()) track.stop();
    await context.close().catch(() => undefined);
  };
  let node: AudioWorkletNode;
  let source: MediaStreamAudioSourceNode;
  try {
    await context.audioWorklet.addModule(VOICE_CAPTURE_WORKLET_URL);
    node = deps.createNode(context, VOICE_CAPTURE_PROCESSOR);
    source = context.createMediaStreamSource(stream);
  } catch (error) {
    await release();
    throw error;
  }
  const chunks: Float32Array[] = [];
  node.port.onmessage = (event: MessageEvent<Float32Array>) => {
    if (event.data instanceof Float32Array) chunks.push(event.data);
  };
  source.connect(node);
  let ended = false;
  const end = async () => {
    if (ended) return;
    ended = true;
    source.disconnect();
    node.port.onmessage = null;
    node.disconnect();
    await release();
  };
  return {
    async stop() {
      const sampleRate = context.sampleRate;
      await end();
      const samples = new Float32Array(chunks.reduce((n, c) => n + c.length, 0));
      let at = 0;
      for (const chunk of chunks) {
        samples.set(chunk, at);
        at += chunk.length;
      }
      return { samples, sampleRate };
    },
    async cancel() {
      await end();
      chunks.length = 0;
    },
  };
}

/** A recording as a 16-bit mono PCM WAV file. */
export function encodeWav({ samples, sampleRate }: VoiceRecording): Uint8Array {
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const text = (at: number, value: string) => {
    for (let i = 0; i < value.length; i++) view.setUint8(at + i, value.charCodeAt(i));
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + samples.length * 2, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]!));
    view.setInt16(44 + i * 2, s < 0 ? Math.round(s * 0x8000) : Math.round(s * 0x7fff), true);
  }
  return bytes;
}
