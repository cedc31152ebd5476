import { shareToTarget, webIntentUrl, type ShareTarget, type TargetDeps, type TargetOutcome } from './shareTargets';

const png = new Blob(['png'], { type: 'image/png' });

function deps(over: Partial<TargetDeps> = {}): TargetDeps & { opened: string[] } {
  const opened: string[] = [];
  return {
    opened,
    mobile: false,
    copyImage: async () => true,
    openExternal: async (url) => void opened.push(url),
    shareSheet: async () => true,
    ...over,
  };
}

const request = (target: ShareTarget) => ({
  target,
  png,
  fileName: 'quorvik-skill-Abc23456.png',
  url: 'https://q.example/s/Abc23456',
  caption: 'A & B (shared from Quorvik)',
  linkText: 'A & B (shared from Quorvik) https://q.example/s/Abc23456',
});

const refuse = async () => {
  throw new Error('no handler');
};

describe('shareToTarget on a desktop', () => {
  it.each<[ShareTarget, Partial<TargetDeps>, TargetOutcome, string[]]>([
    ['wechat', {}, { kind: 'paste', launched: true }, ['weixin://']],
    ['wechat', { openExternal: refuse }, { kind: 'paste', launched: false }, []],
    ['wechat', { copyImage: async () => false }, { kind: 'unsupported' }, []],
    ['qq', {}, { kind: 'paste', launched: false }, []],
    ['qq', { copyImage: refuse }, { kind: 'unsupported' }, []],
    ['weibo', {}, { kind: 'web', imageCopied: true }, ['service.weibo.com']],
    ['telegram', { copyImage: async () => false }, { kind: 'web', imageCopied: false }, ['t.me']],
    ['x', { openExternal: refuse }, { kind: 'unsupported' }, []],
  ])('%s with %o', async (target, over, outcome, hosts) => {
    const d = deps(over);
    expect(await shareToTarget(request(target), d)).toEqual(outcome);
    expect(d.opened.map((u) => (u.startsWith('weixin:') ? u : new URL(u).host))).toEqual(hosts);
  });

  it('the web intents carry the address and the caption percent-encoded', () => {
    const url = new URL(webIntentUrl('weibo', 'https://q.example/s/a?b', 'A & B')!);
    expect(url.pathname).toBe('/share/share.php');
    expect(url.search).toBe(`?url=${encodeURIComponent('https://q.example/s/a?b')}&title=A%20%26%20B`);
    expect(new URL(webIntentUrl('telegram', 'u', 't')!).pathname).toBe('/share/url');
    expect(webIntentUrl('qq', 'u', 't')).toBeNull();
  });
});

describe('shareToTarget on phones and tablets', () => {
  it.each<[ShareTarget, true | false | 'cancelled', TargetOutcome]>([
    ['wechat', true, { kind: 'sent' }],
    ['qq', 'cancelled', { kind: 'cancelled' }],
    ['more', false, { kind: 'unsupported' }],
    ['x', false, { kind: 'web', imageCopied: false }],
  ])('%s with the share sheet answering %s', async (target, answer, outcome) => {
    const sheet: string[] = [];
    const d = deps({
      mobile: true,
      shareSheet: async (_png, _name, text) => {
        sheet.push(text);
        return answer;
      },
    });
    expect(await shareToTarget(request(target), d)).toEqual(outcome);
    if (target === 'wechat' || target === 'qq') expect(sheet).toEqual(['']);
    if (target === 'more') expect(sheet).toEqual([request('more').linkText]);
  });
});
