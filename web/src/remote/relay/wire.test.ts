import { afterEach, describe, expect, it } from 'vitest';
import { decodeFrame, encodeFrame, newRequestId } from './frames';
import {
  DEFAULT_RELAY_LIMITS,
  downloadPacing,
  isOversized,
  markSealing,
  PLAIN_FRAME_BUDGET,
  relayLimitsFrom,
  SEALED_FRAME_BUDGET,
  uploadPacing,
} from './limits';
import { TokenBucket } from './tokenBucket';
import { versionAtLeast } from './version';
import { RelayError, relayErrorText, relayErrorTextOf } from './errors';

describe('frame decoding', () => {
  it.each([
    ['not JSON', '{"v":1,'],
    ['an array', '[1]'],
    ['a string', '"auth"'],
    ['null', 'null'],
    ['another version', '{"v":2,"type":"ping"}'],
    ['a numeric version text', '{"v":"1","type":"ping"}'],
    ['an empty type', '{"v":1,"type":""}'],
    ['a missing type', '{"v":1}'],
  ])('drops %s', (_label, text) => {
    expect(decodeFrame(text)).toBeUndefined();
  });

  it('keeps id and cid only when they are strings', () => {
    expect(decodeFrame('{"v":1,"type":"turn.done","id":7,"cid":null,"payload":{"a":1}}')).toEqual({
      v: 1,
      type: 'turn.done',
      payload: { a: 1 },
    });
    const frame = { v: 1 as const, type: 'rpc.request', id: 'x-1', cid: 'c', payload: [1, 'two'] };
    expect(decodeFrame(encodeFrame(frame))).toEqual(frame);
  });

  it('numbers request ids per program with the type and the time in base 36', () => {
    const a = newRequestId('ping', 1_700_000_000_000);
    const b = newRequestId('ping', 1_700_000_000_000);
    expect(a).toMatch(new RegExp(`^ping-${(1_700_000_000_000).toString(36)}-\\d+$`));
    expect(a).not.toBe(b);
  });
});

describe('limits', () => {
  afterEach(() => {
    markSealing('executor', false);
    markSealing('controller', false);
  });

  it('keeps a default for every override that is not a finite number above 0', () => {
    const limits = relayLimitsFrom({
      framesPerSec: 0,
      burstFrames: -3,
      bytesPerSec: '2048',
      burstBytes: Number.POSITIVE_INFINITY,
      maxFrameBytes: 65_536,
    });
    expect(limits).toEqual({ ...DEFAULT_RELAY_LIMITS, maxFrameBytes: 65_536 });
    expect(relayLimitsFrom(undefined).framesPerSec).toBe(64);
  });

  it('derives the pacing presets from the limits', () => {
    expect(downloadPacing(DEFAULT_RELAY_LIMITS)).toEqual({ rate: 655_360, burst: 1_048_576 });
    expect(uploadPacing(DEFAULT_RELAY_LIMITS)).toEqual({ rate: 838_860.8, burst: 2_097_152 });
  });

  it('tightens the oversize budget while a role uses a sealing node', () => {
    const between = 'x'.repeat(SEALED_FRAME_BUDGET + 1);
    expect(isOversized(between)).toBe(false);
    markSealing('controller', true);
    expect(isOversized(between)).toBe(true);
    markSealing('controller', false);
    expect(isOversized('x'.repeat(PLAIN_FRAME_BUDGET + 1))).toBe(true);
  });

  it('counts UTF-8 bytes once characters alone fit the budget', () => {
    // 400,000 three-byte characters: 1.2 MB of UTF-8 in fewer characters than the budget.
    expect(isOversized('中'.repeat(400_000))).toBe(true);
    expect(isOversized('a'.repeat(400_000))).toBe(false);
    // Short texts never need the byte count.
    expect(isOversized('中'.repeat(Math.floor(PLAIN_FRAME_BUDGET / 3)))).toBe(false);
  });
});

describe('TokenBucket', () => {
  it('answers the wait for a deficit and refills over time', () => {
    let now = 0;
    const bucket = new TokenBucket({ rate: 1000, burst: 2000 }, () => now);
    expect(bucket.reserve(1500)).toBe(0);
    expect(bucket.reserve(1000)).toBe(500);
    now = 500;
    expect(bucket.available()).toBeCloseTo(0);
    bucket.settle(1000, 200);
    expect(bucket.available()).toBeCloseTo(800);
    now = 100_000;
    expect(bucket.available()).toBe(2000);
  });
});

describe('versionAtLeast', () => {
  it.each([
    ['1.2.3', '', true],
    ['', '1.0.0', false],
    ['1.2.3', '1.2.3', true],
    ['1.2.3-beta.1', '1.2.3', true],
    ['1.2', '1.2.1', false],
    ['1.10.0', '1.9.9', true],
    ['2.0.0', '10.0.0', false],
    ['1.x', '1.2', true],
  ])('%s against %s is %s', (version, minimum, expected) => {
    expect(versionAtLeast(version, minimum)).toBe(expected);
  });
});

describe('relay error texts', () => {
  it.each([
    ['CHUNK_INCOMPLETE', { received: 5, total: 9 }, 'The result arrived incomplete (received 5/9 characters)'],
    ['CONNECT_TIMEOUT', {}, 'Timed out connecting to the relay (network unreachable or not signed in)'],
    ['CONNECT_TIMEOUT', { reason: 'no route' }, 'Timed out connecting to the relay (no route)'],
    ['CONTROL_DENIED', {}, 'That computer did not allow this device to control it'],
    ['ATTACH_REPLACED', {}, 'raw message'],
  ])('%s', (code, params, text) => {
    expect(relayErrorText(code, 'raw message', params)).toBe(text);
  });

  it('falls back for unknown values', () => {
    expect(relayErrorText('INTERNAL', '')).toBe('Remote operation failed');
    expect(relayErrorTextOf(new RelayError('PEER_OFFLINE', 'x'))).toBe('The remote device is offline');
    expect(relayErrorTextOf(new Error('plain'))).toBe('plain');
    expect(relayErrorTextOf(42, 'Could not attach')).toBe('Could not attach');
    expect(relayErrorTextOf(null)).toBe('Remote operation failed');
  });
});
