import { resolveRequestFormat, formatDowngradeNote, toolsUnsupported } from './capability';
import { isContextOverflow } from './contextOverflow';
import { capEffortAtLow, lowerEffort } from './effort';
import {
  gatewaySetupRefusal,
  GatewaySetupError,
  ModelError,
  ModelSendError,
  ModelStreamError,
  TransportFallbackError,
} from './errors';
import { splitThinking } from './thinkBlocks';
import { isRetryableModelError, retryDelayMs } from './transport';

describe('effort', () => {
  test.each([
    ['max', 'xhigh'],
    ['medium', 'low'],
    ['low', undefined],
    ['none', undefined],
  ])('lowerEffort(%s) = %s', (effort, lower) => expect(lowerEffort(effort)).toBe(lower));
  test('capEffortAtLow', () =>
    expect([capEffortAtLow('high'), capEffortAtLow('low'), capEffortAtLow('none')]).toEqual(['low', 'low', 'none']));
});

describe('resolveRequestFormat', () => {
  test.each([
    ['Claude', {}, 'claude', false],
    ['auto', { preferred_format: 'gemini' }, 'gemini', false],
    ['', { formats: 'openai,responses' }, 'responses', false],
    [undefined, { formats: 'openai, claude' }, 'claude', false],
    [undefined, {}, 'openai', false],
    ['Bedrock', {}, 'openai', true],
  ])('%s with %j gives %s', (requested, cap, format, downgraded) => {
    const choice = resolveRequestFormat(requested, cap);
    expect(choice.format).toBe(format);
    expect(choice.downgraded).toBe(downgraded);
  });
  test('a downgrade keeps the requested name for the note', () => {
    expect(formatDowngradeNote(resolveRequestFormat('Bedrock', null))).toBe(
      'Bedrock was selected, but the local runtime has no such channel; using openai instead',
    );
    expect(toolsUnsupported({ tools: 1, by_format: { gemini: { tools: -1 } } }, 'gemini')).toBe(true);
    expect(toolsUnsupported({ tools: 1, by_format: { gemini: { tools: -1 } } }, 'openai')).toBe(false);
  });
});

describe('isContextOverflow', () => {
  test.each([
    ["This model's maximum context length is 8192 tokens", true],
    ['error code -19 without the JSON form', false],
    ['upstream said {"code":-19}', true],
    ['prompt is too long: 210000 tokens > 200000 maximum', true],
    ['rate limit reached', false],
  ])('%s → %s', (text, expected) => expect(isContextOverflow(text)).toBe(expected));
});

describe('splitThinking', () => {
  test.each([
    ['<think>a</think>answer', { thinking: false, think: 'a', answer: 'answer' }],
    ['<think>still going', { thinking: true, think: 'still going', answer: '' }],
    ['use `<think>` tags', { thinking: false, think: '', answer: 'use `<think>` tags' }],
    ['<think>plan<tool_use name="x"/>after', { thinking: false, think: 'plan', answer: '<tool_use name="x"/>after' }],
    ['<think>one</think>mid<think>two</think>end', { thinking: false, think: 'one\n\ntwo', answer: 'midend' }],
    ['stray</think> close', { thinking: false, think: '', answer: 'stray close' }],
  ])('%j', (text, expected) => expect(splitThinking(text)).toEqual(expected));
});

describe('retries', () => {
  test.each([
    [1, 0, 1000],
    [2, 0.5, 2200],
    [3, 0.999, 4399],
    [4, 0, 8000],
    [5, 0, 15000],
    [9, 0.25, 15100],
  ])('attempt %i with random %f waits %i ms', (attempt, random, delay) =>
    expect(retryDelayMs(attempt, () => random)).toBe(delay),
  );

  test.each([
    [new TransportFallbackError('HTTP 404'), false],
    [new ModelSendError('x'), true],
    [new ModelStreamError('x'), true],
    [new ModelError('failed', 429), true],
    [new ModelError('failed', 503), true],
    [new ModelError('failed', 401), false],
    [new Error('chat/completions failed (HTTP 400): bad'), false],
    [new Error('Responses request could not be sent (POST u): TypeError'), true],
    [new Error('upstream overloaded'), true],
    [new Error('Rate-limit hit'), true],
    [new Error('The third-party gateway "x" is not configured on this device.'), false],
  ])('%s retryable: %s', (error, expected) => expect(isRetryableModelError(error)).toBe(expected));
});

describe('native refusals of a gateway call', () => {
  it.each([
    [
      'INVALID_ARGUMENT: gateway keys travel over plain http only to local addresses: http://relay.example/v1/chat/completions',
      true,
    ],
    ['NOT_FOUND: gateway is not configured on this device: relay', true],
    ['NOT_FOUND: gateway relay has no key on this device', true],
    ['HTTP 502: bad gateway', false],
    ['request could not be sent: ECONNRESET', false],
  ])('%s is a setup problem: %s', (text, setup) => {
    const mapped = gatewaySetupRefusal(new Error(text));
    expect(mapped instanceof GatewaySetupError).toBe(setup);
    // A setup problem is not sent again: nothing reached the gateway, and nothing would.
    if (setup) {
      expect(isRetryableModelError(mapped)).toBe(false);
      expect((mapped as Error).message).not.toMatch(/^[A-Z_]+: /);
    }
  });
});
