import { describe, expect, it } from 'vitest';
import {
  looksMasked,
  maskCallArguments,
  maskKey,
  maskSecrets,
  maskStreamingArguments,
  rememberSecret,
  restoreCallArguments,
} from './callSecrets';
import { finishToolEntry, makeHookToolPayload, makeToolEntry, mergeHookUpdatedInput } from './tools/recordPoints';
import { storedRecordOf, type SessionMessage } from './run/chatState';

const KEY40 = 'sk-abcdefghijklmnopqrstuvwxyz0123456789AB';

describe('maskKey', () => {
  it.each([
    [KEY40, 'sk-…89AB'],
    ['  ' + KEY40 + '\n', 'sk-…89AB'],
    ['0123456789', '***'],
    ['01234567890', '***'],
    ['012345678901', '012…8901'],
    ['', '***'],
  ])('%j → %j', (key, hint) => {
    expect(maskKey(key)).toBe(hint);
  });

  it.each([
    ['sk-…89AB', true],
    ['***', true],
    [' *** ', true],
    [KEY40, false],
    ['**', false],
  ])('looksMasked(%j) = %j', (text, masked) => {
    expect(looksMasked(text)).toBe(masked);
  });
});

describe('call arguments', () => {
  it('replaces a named secret argument by its hint and leaves the caller its value', () => {
    const args = { action: 'add', base_url: 'https://gw.example', api_key: `${KEY40}-args` };
    const masked = maskCallArguments('gateway_manage', args);
    expect(masked).toEqual({ action: 'add', base_url: 'https://gw.example', api_key: maskKey(`${KEY40}-args`) });
    expect(args.api_key).toBe(`${KEY40}-args`);
    // Another tool's api_key argument is no secret of that tool.
    expect(maskCallArguments('other_tool', { api_key: 'x'.repeat(5) })).toEqual({ api_key: 'xxxxx' });
  });

  it('keeps a hint given as the argument, so it is not recorded as a secret', () => {
    expect(maskCallArguments('gateway_manage', { api_key: 'sk-…89AB' })).toEqual({ api_key: 'sk-…89AB' });
  });

  it('maps a hook’s echo of the hint back to the value, and keeps a key the hook chose itself', () => {
    const key = `${KEY40}-hook`;
    const original = { action: 'set_key', id: 'gw', api_key: key };
    expect(
      restoreCallArguments('gateway_manage', original, { action: 'set_key', id: 'gw', api_key: maskKey(key) }),
    ).toEqual(original);
    expect(
      restoreCallArguments('gateway_manage', original, { action: 'set_key', id: 'gw', api_key: 'other-key-0000' }),
    ).toEqual({
      action: 'set_key',
      id: 'gw',
      api_key: 'other-key-0000',
    });
    expect(mergeHookUpdatedInput('gateway_manage', original, { id: 'gw2', api_key: maskKey(key) })).toEqual({
      id: 'gw2',
      api_key: key,
    });
  });

  it('masks the secret of a call still streaming in, complete or cut off', () => {
    const key = `${KEY40}-stream`;
    expect(maskStreamingArguments('gateway_manage', `{"action":"add","api_key":"${key}"}`)).toBe(
      `{"action":"add","api_key":"${maskKey(key)}"}`,
    );
    expect(maskStreamingArguments('gateway_manage', `{"action":"add","api_key": "sk-abc12`)).toBe(
      '{"action":"add","api_key": "***',
    );
    expect(maskStreamingArguments('run_shell', '{"command":"ls"}')).toBe('{"command":"ls"}');
  });
});

describe('records', () => {
  it('masks a remembered value anywhere in a record, also inside JSON texts, and shares what is unchanged', () => {
    const secret = 'zt-created-"quoted"-value-1234';
    const hint = rememberSecret(secret);
    expect(hint).toBe('zt-…1234');
    const untouched = { list: [1, 2], text: 'nothing here' };
    const record = {
      text: `your key is ${secret}.`,
      nested: [{ args: JSON.stringify({ key: secret }) }],
      untouched,
    };
    const masked = maskSecrets(record);
    expect(masked.text).toBe('your key is zt-…1234.');
    expect(masked.nested[0]!.args).toBe('{"key":"zt-…1234"}');
    expect(masked.untouched).toBe(untouched);
    expect(JSON.stringify(masked)).not.toContain('created');
  });

  it('does not search texts for very short values, which would mangle ordinary words', () => {
    rememberSecret('abc');
    expect(maskSecrets({ text: 'abc def' })).toEqual({ text: 'abc def' });
  });

  it('keeps only hints in the tool entry, its result text and the hook payloads', () => {
    const key = `${KEY40}-entry`;
    const created = 'zt-new-key-value-from-tool-9876';
    rememberSecret(created);
    const entry = makeToolEntry(1, 'c1', 'gateway_manage', { action: 'add', api_key: key });
    expect(entry.args.api_key).toBe(maskKey(key));
    const finished = finishToolEntry(
      entry,
      { ok: true, content: `value ${created}`, meta: { secret: created } },
      5,
      {},
      { text: `value ${created}` },
    );
    expect(finished.resultText).toBe('value zt-…9876');
    expect(JSON.stringify(finished)).not.toContain(created);
    const payload = makeHookToolPayload('gateway_manage', { action: 'add', api_key: key }, 'c1', {
      tool_output: `Added with ${key} and ${created}`,
    });
    expect(JSON.stringify(payload)).not.toContain(key);
    expect(JSON.stringify(payload)).not.toContain(created);
    expect(payload.tool_input).toEqual({ action: 'add', api_key: maskKey(key) });
  });

  it('masks an assistant’s stored message but keeps what the user typed', () => {
    const key = `${KEY40}-stored`;
    rememberSecret(key);
    const message = (role: 'user' | 'assistant'): SessionMessage => ({
      key: role,
      role,
      content: `the key ${key}`,
      status: 'done',
      timestamp: 1,
    });
    expect(storedRecordOf(message('user')).content).toBe(`the key ${key}`);
    expect(storedRecordOf(message('assistant')).content).toBe(`the key ${maskKey(key)}`);
  });
});
