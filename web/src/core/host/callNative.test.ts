import { FakeShell } from '../../../test/fakeShell';
import { callLocalNative, callNative, callOn } from './callNative';
import { describeNativeError, hasNativeErrorCode, parseNativeError } from './nativeError';

describe('callNative', () => {
  test('without a signal it is a plain call of the invoker', async () => {
    const shell = new FakeShell().on('echo', (args) => args);
    expect(await callNative('echo', { a: 1 })).toEqual({ a: 1 });
    expect(shell.calls[0]!.args).toEqual({ a: 1 });
  });

  test('an already aborted signal rejects with its reason and sends nothing', async () => {
    const shell = new FakeShell();
    const controller = new AbortController();
    const reason = new Error('stop');
    controller.abort(reason);
    await expect(callNative('slow', {}, { signal: controller.signal })).rejects.toBe(reason);
    expect(shell.calls).toHaveLength(0);
  });

  test('a cancellable call carries a cancel id and sends native_cancel on abort', async () => {
    const shell = new FakeShell().on('slow', () => new Promise(() => undefined)).on('native_cancel', () => null);
    const controller = new AbortController();
    const first = callNative('slow', { x: 1 }, { signal: controller.signal });
    const second = callNative('slow', undefined, { signal: new AbortController().signal });
    const ids = shell.callsOf('slow').map((c) => c.args.cancelId as string);
    const counters = ids.map((id) => Number(/^nc-[0-9a-z]+-(\d+)$/.exec(id)?.[1]));
    expect(counters[1]).toBe(counters[0]! + 1);
    expect(shell.callsOf('slow')[0]!.args.x).toBe(1);
    controller.abort('user');
    await expect(first).rejects.toBe('user');
    expect(shell.callsOf('native_cancel')).toEqual([{ command: 'native_cancel', args: { id: ids[0] } }]);
    void second;
  });

  test('a failing native_cancel is swallowed and a late result changes nothing', async () => {
    let finish: (v: unknown) => void = () => undefined;
    new FakeShell()
      .on('slow', () => new Promise((r) => (finish = r)))
      .on('native_cancel', () => {
        throw 'INTERNAL: no';
      });
    const controller = new AbortController();
    const call = callNative('slow', {}, { signal: controller.signal });
    controller.abort('gone');
    await expect(call).rejects.toBe('gone');
    finish('late');
  });

  test('callOn calls the invoker it is given, and the cancel of a call goes there too', async () => {
    const shell = new FakeShell().on('native_cancel', () => null);
    const remote = vi.fn((command: string) =>
      command === 'slow' ? new Promise(() => undefined) : Promise.resolve(null),
    );
    const controller = new AbortController();
    const call = callOn(remote, 'slow', {}, { signal: controller.signal });
    controller.abort('x');
    await expect(call).rejects.toBe('x');
    expect(remote.mock.calls.map((c) => c[0])).toEqual(['slow', 'native_cancel']);
    expect(shell.calls).toEqual([]);
  });

  test("callNative and callLocalNative always reach this computer's host", async () => {
    const shell = new FakeShell().on('baseline_usage', () => 42);
    const other = vi.fn(async () => 'other');
    expect(await callOn(other, 'baseline_usage')).toBe('other');
    expect(await callNative('baseline_usage')).toBe(42);
    expect(await callLocalNative('baseline_usage')).toBe(42);
    expect(shell.callsOf('baseline_usage').map((c) => c.args.cancelId)).toEqual([undefined, undefined]);
  });
});

describe('parseNativeError', () => {
  test.each([
    ['NOT_FOUND: no such file', 'NOT_FOUND', 'no such file'],
    ['NOT_FOUND:no blank', undefined, 'NOT_FOUND:no blank'],
    ['Not_found: x', undefined, 'Not_found: x'],
    ['SCOPE_DENIED: outside scope', undefined, 'SCOPE_DENIED: outside scope'],
    ['INTERNAL: line one\nline two', 'INTERNAL', 'line one\nline two'],
    ['INVALID_ARGUMENT: ', 'INVALID_ARGUMENT', ''],
    ['plain text', undefined, 'plain text'],
  ])('%j', (text, code, message) => {
    expect(parseNativeError(text)).toEqual(code ? { code, message, raw: text } : { message, raw: text });
  });

  test('reads message members and never throws', () => {
    expect(parseNativeError({ message: 'TIMEOUT: slow' }).code).toBe('TIMEOUT');
    expect(parseNativeError(new Error('UNAVAILABLE: down')).message).toBe('down');
    expect(parseNativeError(undefined)).toEqual({ message: '', raw: '' });
    expect(parseNativeError(42)).toEqual({ message: '42', raw: '42' });
    expect(hasNativeErrorCode('USER_REJECTED: no', 'USER_REJECTED')).toBe(true);
  });

  test('describeNativeError titles coded errors from the translations', () => {
    expect(describeNativeError('OUTSIDE_WORKSPACE: /etc')).toEqual({
      title: 'Path is outside the workspace',
      detail: '/etc',
    });
    expect(describeNativeError('something odd')).toEqual({ title: 'something odd' });
  });
});
