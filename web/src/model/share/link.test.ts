import { inviteUrl, isShareId, parseShareLink, shareLinkText, shareUrl, shareViewerId, VIEWER_ID_KEY } from './link';

const SITE = 'https://site.example/';

describe('share links', () => {
  it.each([
    ['quorvik://share/abc234', 'abc234'],
    ['  https://anything.example/s/abc234/  ', 'abc234'],
    ['http://x.example/s/AbC2349zzz', 'AbC2349zzz'],
    ['quorvik://share/abc234/', 'abc234'],
    ['https://x.example/s/abc%32%33%34', 'abc234'],
    ['quorvik://share/abc034', null],
    ['https://x.example/s/abc134', null],
    ['https://x.example/s/abc23', null],
    ['https://x.example/s/abc234/x', null],
    ['quorvik://other/abc234', null],
    ['ftp://x.example/s/abc234', null],
    ['https://x.example/s/%E0%A4%A', null],
    ['abc234', null],
    ['', null],
  ])('parseShareLink(%j) → %j', (text, id) => {
    expect(parseShareLink(text)).toBe(id);
  });

  it('build the share and invite addresses with encoded parts', () => {
    expect(isShareId('abc234')).toBe(true);
    expect(isShareId('a'.repeat(17))).toBe(false);
    expect(shareUrl('abc234', SITE)).toBe('https://site.example/s/abc234');
    expect(inviteUrl('CODE 1', 'abc234', SITE)).toBe(
      'https://site.example/register/CODE%201?share=abc234&redirect=%2Fs%2Fabc234',
    );
    expect(inviteUrl('CODE', undefined, SITE)).toBe('https://site.example/register/CODE');
    expect(shareLinkText({ title: 'A & B', shareId: 'abc234', site: SITE })).toBe(
      'A & B (shared from Quorvik) https://site.example/s/abc234',
    );
    expect(shareLinkText({ title: 'T', shareId: 'abc234', inviteCode: 'INV', site: SITE }).split('\n')).toEqual([
      'T (shared from Quorvik) https://site.example/s/abc234',
      'No account yet? Sign up with my invite link for bonus credits: https://site.example/register/INV?share=abc234&redirect=%2Fs%2Fabc234',
    ]);
  });

  it('keep a valid viewer id, replace a short one and answer "" when nothing can be stored', () => {
    const values = new Map<string, string>();
    const storage = {
      getItem: (k: string) => values.get(k) ?? null,
      setItem: (k: string, v: string) => values.set(k, v),
    };
    values.set(VIEWER_ID_KEY, 'qv_short');
    expect(shareViewerId(storage)).toBe('qv_short');
    values.set(VIEWER_ID_KEY, 'x'.repeat(7));
    const made = shareViewerId(storage);
    expect(made).toMatch(/^qv_[0-9a-f]{24}$/);
    expect(values.get(VIEWER_ID_KEY)).toBe(made);
    expect(shareViewerId(storage)).toBe(made);
    const broken = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
    };
    expect(shareViewerId(broken)).toBe('');
    expect(shareViewerId(null)).toBe('');
  });
});
