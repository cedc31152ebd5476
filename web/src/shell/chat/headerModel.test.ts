import { changesCounts, chatHeaderKind, deviceSegment, organizeMenuEntries } from './headerModel';

const t = (key: string, params?: Record<string, unknown>) =>
  params?.name ? `${key.split('.').pop()}:${String(params.name)}` : key.split('.').pop()!;

describe('which chat header', () => {
  test.each([
    [{ phone: true, codexLayout: true, column: false }, 'codexPhone'],
    [{ phone: true, codexLayout: true, column: true }, 'codexPhone'],
    [{ phone: true, codexLayout: false, column: false }, 'phone'],
    [{ phone: true, codexLayout: false, column: true }, 'desktop'],
    [{ phone: false, codexLayout: false, column: false }, 'desktop'],
    [{ phone: false, codexLayout: true, column: false }, 'desktop'],
  ] as const)('%o → %s', (input, kind) => {
    expect(chatHeaderKind(input)).toBe(kind);
  });
});

describe('the Changes row counts', () => {
  test.each([
    [[], ''],
    [[{ adds: 3, dels: 0 }], '+3 −0'],
    [
      [
        { adds: 10, dels: 2 },
        { adds: 0, dels: 5 },
      ],
      '+10 −7',
    ],
  ])('%o → %j', (changed, text) => {
    expect(changesCounts(changed)).toBe(text);
  });
});

describe('the organising rows', () => {
  const base = {
    t,
    pinned: false,
    favorite: false,
    archived: false,
    canMove: true,
    style: 'phone' as 'phone' | 'codexPhone',
    onPin: () => undefined,
    onFavorite: () => undefined,
    onRename: () => undefined,
    onMove: () => undefined,
    onTag: () => undefined,
    onArchive: () => undefined,
  };
  const labels = (input: Partial<typeof base>) =>
    organizeMenuEntries({ ...base, ...input }).map((e) => (e.kind === 'separator' ? '-' : e.label));

  test.each([
    ['phone', {}, ['pin', 'favoriteSession', 'rename', 'moveTo', 'tag', 'archive']],
    [
      'set state flips the labels',
      { pinned: true, favorite: true, archived: true },
      ['unpin', 'unfavorite', 'rename', 'moveTo', 'tag', 'restore'],
    ],
    ['no other workspace: no "Move to"', { canMove: false }, ['pin', 'favoriteSession', 'rename', 'tag', 'archive']],
    [
      'codex phone says "Favorite"',
      { style: 'codexPhone' as const },
      ['pin', 'favorite', 'rename', 'moveTo', 'tag', 'archive'],
    ],
  ])('%s', (_name, input, expected) => {
    expect(labels(input)).toEqual(expected);
  });

  test('only the codex head marks archiving as dangerous', () => {
    const archive = (style: 'phone' | 'codexPhone') =>
      organizeMenuEntries({ ...base, style }).find(
        (e) => e.kind !== 'separator' && e.kind !== 'label' && e.testId === 'header-archive',
      );
    expect(archive('codexPhone')).toMatchObject({ danger: true });
    expect(archive('phone')).not.toHaveProperty('danger');
  });
});

test.each([
  [
    { name: 'Studio', online: true },
    { label: 'controlling:Studio', text: 'Studio', offline: false },
  ],
  [
    { name: 'Studio', online: false },
    { label: 'deviceOffline:Studio', text: 'offline', offline: true },
  ],
])('device segment %o', (device, expected) => {
  expect(deviceSegment(t, device)).toEqual(expected);
});
