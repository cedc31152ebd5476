import fs from 'node:fs';
import path from 'node:path';
import {
  VOICE_CAPTURE_PROCESSOR,
  VOICE_CAPTURE_WORKLET_URL,
  encodeWav,
  startVoiceCapture,
  type VoiceCaptureDeps,
} from './voiceCapture';
import { voiceDictation, voiceInputOf } from './voiceInput';

type Processor = { process(inputs: Float32Array[][]): boolean; port: { postMessage(data: unknown): void } };

/**
 * Runs the shipped worklet file as the audio thread would: it registers its processor, and the
 * fake node's port receives what the processor posts.
 */
function loadWorklet(): Map<string, new () => Processor> {
  const code = fs.readFileSync(path.join(__dirname, '../../../public', VOICE_CAPTURE_WORKLET_URL), 'utf8');
  const registered = new Map<string, new () => Processor>();
  class AudioWorkletProcessor {
    port = { postMessage: (_data: unknown) => undefined };
  }
  new Function('AudioWorkletProcessor', 'registerProcessor', code)(
    AudioWorkletProcessor,
    (name: string, processor: new () => Processor) => registered.set(name, processor),
  );
  return registered;
}

function rig({ failModule = false } = {}) {
  const processors = loadWorklet();
  const log: string[] = [];
  let processor: Processor | undefined;
  const node = {
    port: { onmessage: null as ((event: { data: unknown }) => void) | null },
    disconnect: () => void log.push('node disconnected'),
  };
  const track = { stop: () => void log.push('track stopped') };
  const context = {
    sampleRate: 48000,
    audioWorklet: {
      addModule: async (url: string) => {
        log.push(`module ${url}`);
        if (failModule) throw new Error('refused');
      },
    },
    createMediaStreamSource: () => ({
      connect: () => void log.push('source connected'),
      disconnect: () => void log.push('source disconnected'),
    }),
    close: async () => void log.push('context closed'),
  };
  const deps: VoiceCaptureDeps = {
    getUserMedia: async (constraints) => {
      log.push(`microphone ${JSON.stringify(constraints.audio !== undefined)}`);
      return { getTracks: () => [track] } as unknown as MediaStream;
    },
    createContext: () => context as unknown as AudioContext,
    createNode: (_context, name) => {
      const Kind = processors.get(name);
      if (!Kind) throw new Error(`no processor ${name}`);
      processor = new Kind();
      processor.port.postMessage = (data) => node.port.onmessage?.({ data });
      return node as unknown as AudioWorkletNode;
    },
  };
  /** One render quantum of 128 samples of the given value on the first channel. */
  const render = (value: number, quanta = 1) => {
    for (let i = 0; i < quanta; i++) processor!.process([[new Float32Array(128).fill(value)]]);
  };
  return { deps, log, render };
}

test('the capture runs through the shipped worklet, which posts full 2,048-sample buffers', async () => {
  const { deps, log, render } = rig();
  const capture = await startVoiceCapture(deps);
  expect(log).toEqual(['microphone true', `module ${VOICE_CAPTURE_WORKLET_URL}`, 'source connected']);
  render(0.5, 16);
  render(-0.25, 20);
  // 36 quanta are 4,608 samples: two full buffers; the partial third is not posted.
  const recording = await capture.stop();
  expect(recording.sampleRate).toBe(48000);
  expect(recording.samples).toHaveLength(4096);
  expect([recording.samples[0], recording.samples[2047], recording.samples[2048], recording.samples[4095]]).toEqual([
    0.5, 0.5, -0.25, -0.25,
  ]);
  expect(log.slice(3)).toEqual(['source disconnected', 'node disconnected', 'track stopped', 'context closed']);
  expect(VOICE_CAPTURE_PROCESSOR).toBe('quorvik-voice-capture');
});

test('a worklet that cannot load releases the microphone', async () => {
  const { deps, log } = rig({ failModule: true });
  await expect(startVoiceCapture(deps)).rejects.toThrow('refused');
  expect(log.slice(-2)).toEqual(['track stopped', 'context closed']);
});

test('a recording becomes 16-bit mono PCM WAV, clipped to full scale', () => {
  const wav = encodeWav({ samples: Float32Array.from([0, 1, -1, 2]), sampleRate: 16000 });
  const view = new DataView(wav.buffer);
  expect(new TextDecoder().decode(wav.slice(0, 4)) + new TextDecoder().decode(wav.slice(8, 12))).toBe('RIFFWAVE');
  expect([
    view.getUint16(22, true),
    view.getUint32(24, true),
    view.getUint16(34, true),
    view.getUint32(40, true),
  ]).toEqual([1, 16000, 16, 8]);
  expect([0, 1, 2, 3].map((i) => view.getInt16(44 + i * 2, true))).toEqual([0, 32767, -32768, 32767]);
});

describe('voice input', () => {
  test('dictation hands the recording to the transcriber as WAV and answers its trimmed text', async () => {
    const { deps, log, render } = rig();
    const sent: Uint8Array[] = [];
    const voice = voiceDictation(deps, { transcribe: async (wav) => (sent.push(wav), '  hello there \n') });
    if (!voice.available) throw new Error('voice input should be available');
    const dictation = await voice.start();
    render(0.5, 16);
    expect(await dictation.finish()).toBe('hello there');
    expect(sent).toHaveLength(1);
    expect(new TextDecoder().decode(sent[0]!.slice(0, 4))).toBe('RIFF');
    expect(sent[0]!.length).toBe(44 + 2048 * 2);
    expect(log).toContain('track stopped');
  });

  test('a recording with no samples is not sent; a cancelled one releases the microphone', async () => {
    const { deps, log } = rig();
    const transcribe = vi.fn(async () => 'never');
    const voice = voiceDictation(deps, { transcribe });
    if (!voice.available) throw new Error('voice input should be available');
    expect(await (await voice.start()).finish()).toBe('');
    expect(transcribe).not.toHaveBeenCalled();
    log.length = 0;
    await (await voice.start()).cancel();
    expect(log.slice(-2)).toEqual(['track stopped', 'context closed']);
  });

  test.each([
    [false, true, { available: false, reason: 'microphone' }],
    [true, false, { available: false, reason: 'transcription' }],
    [false, false, { available: false, reason: 'microphone' }],
  ])('without a microphone (%s) or a transcriber (%s) it is unavailable, naming why', (mic, stt, expected) => {
    const { deps } = rig();
    const voice = voiceInputOf({
      capture: mic ? deps : null,
      transcriber: stt ? { transcribe: async () => '' } : null,
    });
    expect(voice).toEqual(expected);
  });

  test('with both it dictates', () => {
    const { deps } = rig();
    expect(voiceInputOf({ capture: deps, transcriber: { transcribe: async () => '' } }).available).toBe(true);
  });
});
