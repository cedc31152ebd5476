import type { NativeInvoker } from '../../core/host/callNative';
import { clearHooksFileCache, loadMergedHooks, updateHooksFileWith } from './hookFiles';

/** A computer's native half holding its hooks files as text, by source; each command recorded. */
function computerWith(files: Record<string, string>) {
  const calls: string[] = [];
  const native: NativeInvoker = async (command, args = {}) => {
    calls.push(command);
    const key = args.source === 'project' ? `project:${String(args.workspaceRoot)}` : 'user';
    if (command === 'hooks_read') {
      const content = files[key];
      return content === undefined ? null : { content, mtimeMs: 1, path: `/${key}/hooks.json` };
    }
    if (command === 'hooks_write') {
      files[key] = String(args.content);
      return `/${key}/hooks.json`;
    }
    throw new Error(`NOT_FOUND: unknown command ${command}`);
  };
  return { native, calls, files };
}

const fileOf = (id: string) => JSON.stringify({ hooks: { PreToolUse: [{ id, command: `echo ${id}` }] } });
const idsOf = async (native: NativeInvoker, roots?: string[]) =>
  ((await loadMergedHooks(native, roots)).byEvent.PreToolUse ?? []).map((hook) => hook.id);

describe('hooks files per computer', () => {
  beforeEach(() => clearHooksFileCache());

  test('each computer reads its own files, even within the short cache', async () => {
    const here = computerWith({ user: fileOf('here-user'), 'project:/ws': fileOf('here-project') });
    const there = computerWith({ user: fileOf('there-user') });
    expect(await idsOf(here.native, ['/ws'])).toEqual(['here-project', 'here-user']);
    // Read right after: the other computer's user file is not the one just cached for this one.
    expect(await idsOf(there.native, ['/ws'])).toEqual(['there-user']);
    expect(await idsOf(here.native, ['/ws'])).toEqual(['here-project', 'here-user']);
    expect(here.calls).toEqual(['hooks_read', 'hooks_read']);
    expect(there.calls).toEqual(['hooks_read', 'hooks_read']);
  });

  test('a rewrite reads and writes the file of the computer it was given', async () => {
    const here = computerWith({ user: fileOf('here-user') });
    const there = computerWith({ user: fileOf('there-user') });
    const write = await updateHooksFileWith(there.native, 'user', undefined, (hooks) => ({
      PreToolUse: [...(hooks.PreToolUse ?? []), { id: 'added', type: 'command', command: 'true' }],
    }));
    expect(write.path).toBe('/user/hooks.json');
    expect(await idsOf(there.native)).toEqual(['there-user', 'added']);
    expect(here.calls).toEqual([]);
    expect(here.files.user).toBe(fileOf('here-user'));
  });
});
