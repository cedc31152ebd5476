// The Connector extension's popup in the page it ships with, talking to a
// stand-in for its service worker.
import { extensionFile } from './fakeChrome';

type Status = { connected: boolean; tabs: number; pairingRefused?: boolean } | undefined;

function openPopup(language: string, statuses: Status[]) {
  const html = extensionFile('popup.html');
  document.body.innerHTML = html
    .slice(html.indexOf('<body>') + 6, html.indexOf('</body>'))
    .replace(/<script[^>]*><\/script>/, '');
  const sent: string[] = [];
  const chrome = {
    runtime: {
      lastError: undefined,
      sendMessage: (msg: { type: string }, reply: (answer: unknown) => void) => {
        sent.push(msg.type);
        const answer = msg.type === 'status' ? statuses.shift() : { ok: true };
        queueMicrotask(() => reply(answer));
      },
    },
  };
  new Function('chrome', 'navigator', extensionFile('popup.js'))(chrome, { language });
  return sent;
}

const text = (id: string) => document.getElementById(id)!.textContent;
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('Connector popup', () => {
  it.each([
    {
      language: 'en-US',
      status: { connected: true, tabs: 1 },
      label: 'Connected to Quorvik',
      hint: 'Quorvik only works in the "Quorvik" tab group; dragging a tab into it hands that tab over. Quorvik asks you before it starts.',
      button: 'Disconnect',
    },
    {
      language: 'en-GB',
      status: undefined,
      label: 'Not connected (Quorvik is not running)',
      hint: 'It connects automatically once Quorvik is open.',
      button: 'Reconnect',
    },
    {
      language: 'zh-CN',
      status: { connected: true, tabs: 0 },
      label: '已连接 Quorvik',
      hint: 'Quorvik 只在「Quorvik」标签组里工作；把标签页拖进这个组，就等于交给它。每次开始前 Quorvik 会先问你。',
      button: '断开',
    },
    {
      language: 'ZH-tw',
      status: { connected: false, tabs: 0 },
      label: '未连接（Quorvik 没在运行）',
      hint: '打开 Quorvik 后会自动连上。',
      button: '重新连接',
    },
    {
      language: 'en',
      status: { connected: false, tabs: 0, pairingRefused: true },
      label: 'Not connected (Quorvik did not accept this extension)',
      hint: 'Quorvik rewrote this extension with a new pairing key. Reload it on the extensions page, then press Reconnect.',
      button: 'Reconnect',
    },
  ])('$language, $label', async ({ language, status, label, hint, button }) => {
    openPopup(language, [status]);
    await settle();
    expect(text('label')).toBe(label);
    expect(text('hint')).toBe(hint);
    expect(text('action')).toBe(button);
    expect((document.getElementById('action') as HTMLButtonElement).hidden).toBe(false);
    expect(document.getElementById('state')!.className).toBe(status?.connected ? 'on' : '');
  });

  it('the button acts, then asks again after 600 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      const sent = openPopup('en', [
        { connected: true, tabs: 2 },
        { connected: false, tabs: 0 },
      ]);
      await vi.waitFor(() => expect(text('action')).toBe('Disconnect'));
      document.getElementById('action')!.click();
      await vi.waitFor(() => expect(sent).toEqual(['status', 'disconnect']));
      vi.advanceTimersByTime(599);
      expect(sent).toHaveLength(2);
      vi.advanceTimersByTime(1);
      await vi.waitFor(() => expect(text('action')).toBe('Reconnect'));
      expect(sent).toEqual(['status', 'disconnect', 'status']);
    } finally {
      vi.useRealTimers();
    }
  });
});
