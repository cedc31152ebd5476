// Media helpers in the real app's web view: a large photo pasted into the composer is scaled
// down in the downscaling worker (off the page's thread) and stored as a JPEG whose longer edge
// is 2,048 pixels; the voice capture worklet loads from the page's origin under its content
// security policy and posts full 2,048-sample buffers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { scriptedChat, shown, signIn, until } from './harness.mjs';

function need(value) {
  assert.ok(value, 'an earlier step did not leave a signed-in app');
  return value;
}

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const chat = scriptedChat('image-attach', () => ({ turn: { text: 'ok' } }));
export const cleanup = chat.cleanup;

/** Width and height from a JPEG's first start-of-frame marker. */
function jpegSize(bytes) {
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) {
      at += 1;
      continue;
    }
    const marker = bytes[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  return null;
}

test('a large pasted photo is scaled down in its worker and stored as a JPEG', chat.withLog(async () => {
  const { driver } = await chat.launch();
  await signIn(driver);
  // Workers the page starts from here on are recorded; the page paints a noisy 3000×1800 PNG
  // (random noise keeps it well above the size from which photos are scaled) and pastes it.
  await driver.executeScript(`
    const Original = window.Worker;
    window.__qvWorkers = [];
    window.Worker = function (url, options) { window.__qvWorkers.push(String(url)); return new Original(url, options); };
    const canvas = document.createElement('canvas');
    canvas.width = 3000;
    canvas.height = 1800;
    const ctx = canvas.getContext('2d');
    const image = ctx.createImageData(3000, 1800);
    const noise = new Uint8Array(65536);
    for (let i = 0; i < image.data.length; i += 65536) {
      crypto.getRandomValues(noise);
      image.data.set(noise.subarray(0, Math.min(65536, image.data.length - i)), i);
    }
    for (let i = 3; i < image.data.length; i += 4) image.data[i] = 255;
    ctx.putImageData(image, 0, 0);
    canvas.toBlob((blob) => {
      const data = new DataTransfer();
      data.items.add(new File([blob], 'holiday.png', { type: 'image/png' }));
      const input = document.querySelector('[data-testid="composer-input"]');
      input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, 'image/png');`);
  await shown(driver, 'composer-files', 60000);
  const stored = await until(driver, `const item = document.querySelector('[data-testid="composer-files"] [title]');
    return item && item.getAttribute('title')`, 'the pasted photo was not attached', 60000);
  assert.match(stored, /\/\.quorvik\/attachments\/att-\d{14}-holiday-[a-z0-9]{4}\.jpg$/);
  const bytes = fs.readFileSync(stored);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff], 'the stored attachment is not a JPEG');
  assert.deepEqual(jpegSize(bytes), { width: 2048, height: 1229 });
  const workers = await driver.executeScript('return window.__qvWorkers');
  assert.ok(workers.some((url) => url.includes('imageDownscale.worker')), `no downscaling worker was started: ${JSON.stringify(workers)}`);
}));

test('the voice capture worklet loads from the page and posts 2,048-sample buffers', chat.withLog(async () => {
  const { driver } = need(chat.app);
  // A tone stands in for the microphone: the worklet sees the same first input channel.
  const result = JSON.parse(await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => {
      const context = new AudioContext();
      await context.audioWorklet.addModule('/voice-capture-worklet.js');
      const node = new AudioWorkletNode(context, 'quorvik-voice-capture', { numberOfOutputs: 0 });
      const sizes = [];
      let nonZero = false;
      node.port.onmessage = (event) => {
        sizes.push(event.data.length);
        nonZero ||= event.data.some((v) => v !== 0);
      };
      const tone = context.createOscillator();
      tone.connect(node);
      tone.start();
      await context.resume();
      setTimeout(() => {
        tone.stop();
        void context.close();
        done(JSON.stringify({ sizes, nonZero, rate: context.sampleRate }));
      }, 2000);
    })().catch((error) => done(JSON.stringify({ error: String(error) })));`));
  assert.equal(result.error, undefined, result.error);
  // About a second of sound at the context's rate arrives in full buffers only.
  assert.ok(result.sizes.length >= Math.floor(result.rate / 2048), `only ${result.sizes.length} buffers in 2 s at ${result.rate} Hz`);
  assert.ok(result.sizes.every((n) => n === 2048), `buffers of ${[...new Set(result.sizes)]} samples`);
  assert.ok(result.nonZero, 'the buffers carry no sound');
}));
