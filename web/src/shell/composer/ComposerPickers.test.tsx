import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { SessionMeta, type DocStore } from '../../agent/workspaces/sessionMeta';
import { WorkspacesStore } from '../../agent/workspaces/workspacesStore';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import { type ModelChoice, type ModelServices } from '../services';
import { workspacesFromStore } from '../../boot/shellServices';
import { ApprovalModePicker, EffortPicker } from './ComposerPickers';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

function memoryDoc(): DocStore {
  let value: unknown = null;
  return { load: async () => structuredClone(value), save: async (doc) => void (value = structuredClone(doc)) };
}

async function realWorkspaces() {
  const store = new WorkspacesStore({
    store: memoryDoc(),
    meta: new SessionMeta(memoryDoc()),
    conversationWorkspace: async () => undefined,
    setConversationWorkspace: async () => undefined,
  });
  const a = await store.createWorkspace(['/tmp/qv-a']);
  const b = await store.createWorkspace(['/tmp/qv-b']);
  await store.setCurrentWorkspace(a.id);
  const services = workspacesFromStore(store);
  await services.load();
  shellRoot.install({ workspaces: services });
  return { store, a, b };
}

afterEach(() => {
  cleanup();
  shellRoot.reset();
  dismissAllToasts();
});

describe('approval mode picker', () => {
  test('follows the defaults, and a choice is saved on the given workspace only', async () => {
    const { store, a, b } = await realWorkspaces();
    render(<ApprovalModePicker workspaceId={b.id} />, { wrapper: shellRoot.Wrapper });
    const picker = await screen.findByTestId('composer-approval');
    expect((picker as HTMLSelectElement).value).toBe('ask');
    fireEvent.change(picker, { target: { value: 'auto' } });
    await waitFor(() => expect(screen.getByTestId('composer-approval').getAttribute('data-mode')).toBe('auto'));
    const doc = await store.loadWorkspaces();
    expect(doc.workspaces.find((w) => w.id === b.id)?.security?.approvalMode).toBe('auto');
    expect(doc.workspaces.find((w) => w.id === b.id)?.security?.sandbox.mode).toBe('workspace');
    expect(doc.workspaces.find((w) => w.id === a.id)?.security).toBeUndefined();
  });

  test('full access lifts the sandbox too; without a workspace id the current one changes', async () => {
    const { store, a } = await realWorkspaces();
    render(<ApprovalModePicker workspaceId={undefined} />, { wrapper: shellRoot.Wrapper });
    fireEvent.change(await screen.findByTestId('composer-approval'), { target: { value: 'full' } });
    await waitFor(() => expect((screen.getByTestId('composer-approval') as HTMLSelectElement).value).toBe('full'));
    const own = (await store.getWorkspace(a.id))?.security;
    expect(own).toMatchObject({ approvalMode: 'full', sandbox: { mode: 'full' } });
  });

  test('a failed save is reported and the shown mode stays', async () => {
    const { a } = await realWorkspaces();
    const services = workspacesFromStore(
      new WorkspacesStore({
        store: memoryDoc(),
        meta: new SessionMeta(memoryDoc()),
        conversationWorkspace: async () => undefined,
        setConversationWorkspace: async () => undefined,
      }),
    );
    shellRoot.install({
      workspaces: {
        ...services,
        doc: () => ({ workspaces: [{ id: a.id, name: 'a', roots: [{ path: '/tmp/qv-a' }] }], currentId: a.id }),
        pinSecurity: async () => {
          throw new Error('disk full');
        },
      } as never,
    });
    render(<ApprovalModePicker workspaceId={a.id} />, { wrapper: shellRoot.Wrapper });
    fireEvent.change(screen.getByTestId('composer-approval'), { target: { value: 'auto' } });
    await waitFor(() => expect(currentToasts()).toHaveLength(1));
    expect(currentToasts()[0]).toMatchObject({ tone: 'danger', description: 'disk full' });
    expect((screen.getByTestId('composer-approval') as HTMLSelectElement).value).toBe('ask');
  });
});

describe('thinking level picker', () => {
  function models(options: string[]): ModelServices & { saved: Array<[string, string]> } {
    const stored = new Map<string, string>();
    const listeners = new Set<() => void>();
    const saved: Array<[string, string]> = [];
    return {
      saved,
      list: () => [],
      current: () => null,
      select: () => undefined,
      subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
      effortOptions: () => options,
      effort: (c: ModelChoice) => stored.get(c.model) ?? '',
      setEffort: (c: ModelChoice, effort: string) => {
        saved.push([c.model, effort]);
        stored.set(c.model, effort);
        for (const l of listeners) l();
      },
    };
  }

  test('is absent for a model whose effort cannot be set, and without a model', () => {
    shellRoot.install({ models: models([]) });
    const { rerender } = render(<EffortPicker choice={{ model: 'm', groupCode: 'g' }} />, {
      wrapper: shellRoot.Wrapper,
    });
    expect(screen.queryByTestId('composer-effort')).toBeNull();
    shellRoot.install({ models: models(['off', 'low']) });
    rerender(<EffortPicker choice={null} />);
    expect(screen.queryByTestId('composer-effort')).toBeNull();
  });

  test('stores the level per model and shows the stored one', () => {
    const service = models(['off', 'low', 'medium', 'high']);
    shellRoot.install({ models: service });
    render(<EffortPicker choice={{ model: 'm', groupCode: 'g' }} />, { wrapper: shellRoot.Wrapper });
    const picker = screen.getByTestId('composer-effort');
    expect((picker as HTMLSelectElement).value).toBe('');
    fireEvent.change(picker, { target: { value: 'high' } });
    expect(service.saved).toEqual([['m', 'high']]);
    expect((screen.getByTestId('composer-effort') as HTMLSelectElement).value).toBe('high');
  });
});
