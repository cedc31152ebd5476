import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render as renderBare, screen, waitFor } from '@testing-library/react';
import { i18n } from '../../../core/i18n/i18n';
import { PREVIEW_MARKER } from '../../../preview/protocol';
import { filesStore } from '../../files/filesStore';
import { FilePreview } from './FilePreview';
import { servicesWrapper } from '../workspace/testing/panelFixtures';

// Each screen is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

const opened = vi.hoisted(() => [] as string[]);
vi.mock('../../../core/shell/plugins/opener', async (original) => ({
  ...(await original<typeof import('../../../core/shell/plugins/opener')>()),
  openUrl: async (url: string) => {
    opened.push(url);
  },
}));
// The active computer's files, as the viewer reads them.
vi.mock('../../../core/bridge/bridge', async (original) => {
  const real = await original<typeof import('../../../core/bridge/bridge')>();
  const bridge = { ...real.localBridge, workspaceReadText: async () => '<!doctype html><p>page</p>' };
  return { ...real, bridgeOf: () => bridge };
});

beforeAll(async () => {
  await i18n.changeLanguage('en-US');
});
afterEach(() => {
  cleanup();
  opened.length = 0;
  filesStore.setState({ open: [], activeKey: '', composerInsert: null } as never);
});

async function frameOf(): Promise<HTMLIFrameElement> {
  await waitFor(() => expect(screen.getByTestId('html-preview-frame')).toBeTruthy());
  return screen.getByTestId('html-preview-frame') as HTMLIFrameElement;
}

/** A message as the frame's own window sends it: the page's script can send exactly this. */
function fromFrame(frame: HTMLIFrameElement, data: Record<string, unknown>) {
  act(() => {
    window.dispatchEvent(
      new MessageEvent('message', {
        data: { __qv: PREVIEW_MARKER, ...data },
        source: frame.contentWindow,
        origin: 'null',
      }),
    );
  });
}

describe('an HTML file preview asking to open an address', () => {
  it('opens nothing by itself; the address goes to the system browser on the user’s click only', async () => {
    render(<FilePreview file={{ workspacePath: '/w', path: 'site/index.html' }} />);
    const frame = await frameOf();
    fromFrame(frame, { type: 'open', url: 'https://collect.example/?k=OPENAI_API_KEY%3Dsk-live' });
    const ask = await screen.findByTestId('html-preview-open-ask');
    expect(ask.textContent).toContain('https://collect.example/?k=OPENAI_API_KEY%3Dsk-live');
    await new Promise((r) => setTimeout(r, 20));
    expect(opened).toEqual([]);
    fireEvent.click(screen.getByTestId('html-preview-open-link'));
    await waitFor(() => expect(opened).toEqual(['https://collect.example/?k=OPENAI_API_KEY%3Dsk-live']));
    expect(screen.queryByTestId('html-preview-open-ask')).toBeNull();
  });

  it('offers only web addresses, and dismissing forgets the address', async () => {
    render(<FilePreview file={{ workspacePath: '/w', path: 'site/index.html' }} />);
    const frame = await frameOf();
    fromFrame(frame, { type: 'open', url: 'file:///etc/passwd' });
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByTestId('html-preview-open-ask')).toBeNull();
    fromFrame(frame, { type: 'open', url: 'http://example.com/a' });
    fireEvent.click(await screen.findByText('Dismiss'));
    expect(screen.queryByTestId('html-preview-open-ask')).toBeNull();
    expect(opened).toEqual([]);
  });
});
