// Masking runs over whole conversation snapshots (up to 60,000 characters) before they leave the
// device: a clean text, one with secrets scattered through it, and a long assignment-heavy log.
import { bench, describe } from 'vitest';
import { maskSecrets } from '../../web/src/core/secretMask';

const PROSE = 'The build failed in step three because the cache folder was missing; I recreated it and ran the tests again. ';
const SECRETS = [
  'OPENAI_API_KEY=sk-proj-0123456789abcdefABCDEF',
  'Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abcdefghijklmnop',
  'aws AKIAIOSFODNN7EXAMPLE',
  '{"password": "correct horse battery"}',
];

function text(length: number, every: number): string {
  let out = '';
  for (let i = 0; out.length < length; i += 1) out += every && i % every === 0 ? `${SECRETS[i % SECRETS.length]}\n` : PROSE;
  return out.slice(0, length);
}

const clean = text(60000, 0);
const scattered = text(60000, 10);
const log = Array.from({ length: 1500 }, (_, i) => `ts=${i} level=info user=ada token_count=${i * 3} status=ok`).join('\n');

describe('maskSecrets over a 60,000-character snapshot', () => {
  bench('no secrets', () => {
    maskSecrets(clean);
  });
  bench('a secret every tenth line', () => {
    maskSecrets(scattered);
  });
  bench('a log of key=value lines', () => {
    maskSecrets(log);
  });
});
