import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import type { PosterSpec } from '../../preview/share/posterSpec';
import { conversationSource, skillSource } from '../../preview/share/shareSources';
import type { PosterTheme } from './posterRenderer';
import {
  AUTHOR_KEY_PREFIX,
  LAYOUT_KEY,
  ShareDialog,
  THEME_KEY,
  type LoadedShare,
  type ShareDialogDeps,
} from './ShareDialog';

const SITE = 'https://q.example';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
}

const conversation = () =>
  conversationSource({
    title: 'Fix the build',
    messages: [
      { id: '1', role: 'user', content: 'Why does the build fail?' },
      { id: '2', role: 'assistant', content: 'A missing header. Key was sk-abcdefghijklmnopqrstuv.' },
    ],
  });

const skill = () =>
  skillSource({ name: 'pdf-tools', description: 'Work with PDFs', content: '---\nname: pdf-tools\n---\n# PDF' });

interface Setup {
  deps: ShareDialogDeps;
  renders: { design: PosterSpec; theme: PosterTheme }[];
  created: Record<string, unknown>[];
  onClose: ReturnType<typeof vi.fn>;
  storage: ReturnType<typeof memoryStorage>;
}

function setup(loader: () => Promise<unknown>, extra: Partial<ShareDialogDeps> = {}, stored = {}): Setup {
  const renders: Setup['renders'] = [];
  const created: Record<string, unknown>[] = [];
  const storage = memoryStorage(stored);
  const deps: ShareDialogDeps = {
    createShare: vi.fn(async (body: Record<string, unknown>) => {
      created.push(body);
      return { id: 'Abc23456', title: String(body.title), author_name: body.author_name };
    }),
    render: vi.fn(async (design: PosterSpec, theme: PosterTheme) => {
      renders.push({ design, theme });
      return new Blob(['png'], { type: 'image/png' });
    }),
    saveImage: vi.fn(async () => ({ kind: 'saved' as const, path: '/home/u/Pictures/p.png' })),
    copyImage: vi.fn(async () => true),
    canCopyImage: () => true,
    copyText: vi.fn(async () => true),
    openExternal: vi.fn(async () => undefined),
    reveal: vi.fn(async () => undefined),
    canReveal: () => true,
    shareSheet: vi.fn(async () => false as const),
    mobile: () => false,
    canShareFiles: () => false,
    os: () => 'linux',
    user: () => ({ id: '42', email: 'alice@example.com' }),
    storage,
    navigate: vi.fn(),
    site: SITE,
    ...extra,
  };
  const onClose = vi.fn();
  render(<ShareDialog loader={loader} deps={deps} onClose={onClose} />);
  return { deps, renders, created, onClose, storage };
}

const disabled = (element: HTMLElement) => element.matches(':disabled');
const toastTitles = () => currentToasts().map((t) => t.title);

beforeAll(() => {
  URL.createObjectURL = vi.fn(() => 'blob:poster');
  URL.revokeObjectURL = vi.fn();
});

beforeEach(() => dismissAllToasts());
afterEach(cleanup);

async function ready() {
  await waitFor(() => expect((screen.getByTestId('share-link') as HTMLInputElement).value).toBe(`${SITE}/s/Abc23456`));
  await waitFor(() => expect(disabled(screen.getByTestId('share-save'))).toBe(false));
}

describe('ShareDialog creation', () => {
  it('a conversation asks first and creates nothing until the user agrees', async () => {
    const s = setup(async () => conversation());
    const consent = await screen.findByTestId('share-consent');
    expect(consent.textContent).toContain('What becomes public');
    expect(consent.textContent).toContain('Secrets found in 1 messages were masked');
    expect((screen.getByTestId('share-link') as HTMLInputElement).value).toBe('Created after you agree');
    // The poster is drawn before consent, with the pending text in place of the QR code.
    await waitFor(() => expect(s.renders.length).toBeGreaterThan(0));
    expect(s.renders.at(-1)!.design.qrPending).toBeTruthy();
    expect(s.deps.createShare).not.toHaveBeenCalled();

    await userEvent.click(screen.getByTestId('share-agree'));
    await ready();
    expect(s.created).toHaveLength(1);
    expect(s.created[0]).toMatchObject({ kind: 'conversation', title: 'Fix the build', author_name: 'al***' });
    expect(JSON.stringify(s.created[0])).not.toContain('sk-abcdefghijklmnopqrstuv');
    expect(screen.getByText(/Public now/)).toBeTruthy();
    await waitFor(() => expect(s.renders.at(-1)!.design.url).toBe(`${SITE}/s/Abc23456`));
    expect(s.storage.data.get(`${AUTHOR_KEY_PREFIX}42`)).toBe('al***');
  });

  it('a skill is created at once, with the stored display name', async () => {
    const s = setup(async () => skill(), {}, { [`${AUTHOR_KEY_PREFIX}42`]: 'Alice W' });
    await ready();
    expect(screen.queryByTestId('share-consent')).toBeNull();
    expect(s.created[0]).toMatchObject({ kind: 'skill', author_name: 'Alice W' });
    expect(screen.getByText(/The QR code is the share link/)).toBeTruthy();
  });

  it('an existing share never calls the service and hides the name field', async () => {
    const existing = { id: 'Abc23456', title: 'Old', views: 12, visitors: 5 };
    const s = setup(async () => ({ ...skill(), existing }) satisfies LoadedShare);
    await ready();
    expect(s.deps.createShare).not.toHaveBeenCalled();
    expect(screen.queryByTestId('share-name')).toBeNull();
    expect(screen.getByText('Shared before — 12 views from 5 visitors so far')).toBeTruthy();
  });

  it.each([
    ['the loader', async () => Promise.reject(new Error('This conversation has nothing to share yet')), 0],
    ['the service', async () => skill(), 1],
  ])('a failure of %s shows the error; Retry tries again', async (_, loader, expectedCalls) => {
    let failures = 1;
    const loaderFn = vi.fn(async () => {
      if (expectedCalls === 0 && failures-- > 0) return loader();
      return skill();
    });
    const createShare = vi.fn(async (body: Record<string, unknown>) => {
      if (expectedCalls === 1 && failures-- > 0) throw new Error('quota exceeded');
      return { id: 'Abc23456', title: String(body.title) };
    });
    setup(loaderFn, { createShare });
    const error = await screen.findByTestId('share-error');
    expect(error.textContent).toContain("Couldn't create the share");
    expect(error.textContent).toContain(expectedCalls ? 'quota exceeded' : 'nothing to share yet');
    await userEvent.click(screen.getByTestId('share-retry'));
    await ready();
    expect(createShare).toHaveBeenCalledTimes(expectedCalls + 1);
    expect(loaderFn).toHaveBeenCalledTimes(expectedCalls ? 1 : 2);
  });

  it('a changed display name is sent again on blur; its failure stays silent', async () => {
    let calls = 0;
    const createShare = vi.fn(async (body: Record<string, unknown>) => {
      calls += 1;
      if (calls > 1) throw new Error('offline');
      return { id: 'Abc23456', title: String(body.title) };
    });
    const s = setup(async () => skill(), { createShare });
    await ready();
    const field = screen.getByTestId('share-name') as HTMLInputElement;
    expect(field.maxLength).toBe(24);
    fireEvent.change(field, { target: { value: 'Bob' } });
    fireEvent.blur(field);
    await waitFor(() => expect(createShare).toHaveBeenCalledTimes(2));
    expect(createShare.mock.calls[1]![0]).toMatchObject({ author_name: 'Bob' });
    expect(s.storage.data.get(`${AUTHOR_KEY_PREFIX}42`)).toBe('Bob');
    // The same name again sends nothing.
    fireEvent.blur(field);
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(createShare).toHaveBeenCalledTimes(2);
    expect(currentToasts()).toHaveLength(0);
    expect(screen.queryByTestId('share-error')).toBeNull();
  });
});

describe('ShareDialog poster and actions', () => {
  it('the long layout draws the transcript and names the file with "-full"', async () => {
    const s = setup(async () => ({ ...conversation(), confirm: false }));
    await ready();
    await userEvent.click(screen.getByTestId('share-layout-long'));
    await waitFor(() => expect(s.renders.at(-1)!.design.body.type).toBe('transcript'));
    await waitFor(() => expect(disabled(screen.getByTestId('share-save'))).toBe(false));
    expect(s.storage.data.get(LAYOUT_KEY)).toBe('long');
    await userEvent.click(screen.getByTestId('share-save'));
    expect(s.deps.saveImage).toHaveBeenCalledWith(expect.any(Blob), 'quorvik-conversation-Abc23456-full.png');
    expect(toastTitles()).toContain('Poster saved');
    expect(currentToasts()[0]!.actions.map((a) => a.label)).toEqual(['Show in folder']);
  });

  it.each([
    ['cosmos', undefined],
    ['cosmos', 'neon'],
    ['jade', 'jade'],
  ])('theme %s from the stored id %s; picking another stores it', async (expected, stored) => {
    const s = setup(async () => skill(), {}, stored ? { [THEME_KEY]: stored } : {});
    await ready();
    expect(screen.getByTestId(`share-theme-${expected}`).getAttribute('aria-checked')).toBe('true');
    expect(s.renders.at(-1)!.theme.id).toBe(expected);
    await userEvent.click(screen.getByTestId('share-theme-paper'));
    await waitFor(() => expect(s.renders.at(-1)!.theme.id).toBe('paper'));
    expect(s.storage.data.get(THEME_KEY)).toBe('paper');
  });

  it('sharing to WeChat when the clipboard refuses images warns and saves the poster instead', async () => {
    const s = setup(async () => skill(), { copyImage: vi.fn(async () => false) });
    await ready();
    await userEvent.click(screen.getByTestId('share-target-wechat'));
    await waitFor(() => expect(s.deps.saveImage).toHaveBeenCalledWith(expect.any(Blob), 'quorvik-skill-Abc23456.png'));
    expect(toastTitles()).toEqual(
      expect.arrayContaining(["Can't share to WeChat directly here — saving the poster instead", 'Poster saved']),
    );
    expect(s.deps.openExternal).not.toHaveBeenCalled();
  });

  it.each([
    ['wechat', async () => Promise.reject(new Error('no handler')), "Couldn't open WeChat automatically"],
    ['wechat', async () => undefined, 'WeChat is open. Pick a chat and press Ctrl+V to paste.'],
    ['qq', async () => undefined, "Couldn't open QQ automatically"],
  ])('%s is a paste target', async (target, open, description) => {
    setup(async () => skill(), { openExternal: vi.fn(open) });
    await ready();
    await userEvent.click(screen.getByTestId(`share-target-${target}`));
    await waitFor(() => expect(currentToasts().length).toBe(1));
    const toast = currentToasts()[0]!;
    expect(toast.title).toMatch(/^Poster copied — paste it in /);
    expect(toast.description).toContain(description);
  });

  it('X opens its tweet page with the address and caption; "More" is not offered on a desktop', async () => {
    const s = setup(async () => skill());
    await ready();
    expect(screen.queryByTestId('share-target-more')).toBeNull();
    await userEvent.click(screen.getByTestId('share-target-x'));
    await waitFor(() => expect(s.deps.openExternal).toHaveBeenCalled());
    const url = new URL((s.deps.openExternal as ReturnType<typeof vi.fn>).mock.calls[0]![0] as string);
    expect(url.origin + url.pathname).toBe('https://x.com/intent/tweet');
    expect(url.searchParams.get('url')).toBe(`${SITE}/s/Abc23456`);
    expect(url.searchParams.get('text')).toBe('pdf-tools (shared from Quorvik)');
    expect(s.deps.copyImage).toHaveBeenCalled();
    expect(currentToasts()[0]).toMatchObject({
      title: 'Opened X sharing',
      description: 'The poster is on your clipboard too — paste it into the post.',
    });
  });

  it('copies the link text with the invite line, and the image', async () => {
    const s = setup(async () => skill(), { user: () => ({ id: '42', email: 'a@b.c', inviteCode: 'INV9' }) });
    await ready();
    expect(screen.getByText(/The link carries your invite/)).toBeTruthy();
    await userEvent.click(screen.getByTestId('share-copy-link'));
    const text = (s.deps.copyText as ReturnType<typeof vi.fn>).mock.calls[0]![0] as string;
    expect(text).toContain(`${SITE}/s/Abc23456`);
    expect(text).toContain(`${SITE}/register/INV9?share=Abc23456`);
    expect(screen.getByTestId('share-copy-link').textContent).toBe('Copied');
    await userEvent.click(screen.getByTestId('share-copy-image'));
    expect(screen.getByTestId('share-copy-image').textContent).toBe('Copied');
    expect(s.renders.at(-1)!.design.gift).toBeTruthy();
  });

  it.each([
    [async () => false, 'warn', "This device can't copy images — use Save instead"],
    [async () => Promise.reject(new Error('denied')), 'danger', "Couldn't copy the image"],
  ])('a refused image copy tells why', async (copyImage, tone, title) => {
    setup(async () => skill(), { copyImage: vi.fn(copyImage) });
    await ready();
    await userEvent.click(screen.getByTestId('share-copy-image'));
    await waitFor(() => expect(currentToasts()[0]).toMatchObject({ tone, title }));
  });

  it('a poster that fails to draw says so and leaves the dialog usable', async () => {
    setup(async () => skill(), { render: vi.fn(async () => Promise.reject(new Error('toBlob failed'))) });
    await waitFor(() =>
      expect(currentToasts()[0]).toMatchObject({ title: "Couldn't draw the poster", description: 'toBlob failed' }),
    );
    expect(disabled(screen.getByTestId('share-copy-link'))).toBe(false);
    expect(disabled(screen.getByTestId('share-save'))).toBe(true);
  });

  it('"My shares" closes the dialog and opens the share tab of the settings', async () => {
    const s = setup(async () => skill());
    await ready();
    await userEvent.click(screen.getByTestId('share-my-shares'));
    expect(s.onClose).toHaveBeenCalled();
    expect(s.deps.navigate).toHaveBeenCalledWith('/settings', { tab: 'share' });
  });

  it('on a phone the dialog is a full-screen sheet with Cancel', async () => {
    const s = setup(async () => skill(), { mobile: () => true, canShareFiles: () => true });
    await ready();
    expect(screen.getByTestId('share-dialog').getAttribute('data-layout')).toBe('sheet');
    expect(screen.getByTestId('share-target-more')).toBeTruthy();
    await userEvent.click(screen.getByTestId('share-cancel'));
    expect(s.onClose).toHaveBeenCalled();
  });
});
