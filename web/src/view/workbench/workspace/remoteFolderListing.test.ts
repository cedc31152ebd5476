import { describe, expect, it } from 'vitest';
import {
  acceptListing,
  breadcrumbs,
  checkChoice,
  ListingError,
  MAX_PLACES,
  parentFolder,
  pickerPlaces,
  rootParent,
} from './remoteFolderListing';

describe('the parent of a folder', () => {
  it.each([
    ['/home/ann/code', '/home/ann'],
    ['/home', '/'],
    ['/', null],
    ['/srv/app/', '/srv'],
    ['C:/Users/ann', 'C:/Users'],
    ['C:\\Projects', 'C:/'],
    ['C:/', null],
    ['D:', null],
  ])('%s → %s', (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });

  it.each([
    ['/home/ann/code', '/home/ann'],
    ['/top', '/'],
    ['/', null],
    ['relative/dir', null],
    ['/a/../b', null],
  ])('a workspace root %s lists %s under places', (root, parent) => {
    expect(rootParent(root)).toBe(parent);
  });
});

describe('breadcrumbs', () => {
  it.each([
    ['/', ['/:/']],
    ['/home/ann', ['/:/', 'home:/home', 'ann:/home/ann']],
    ['C:\\Users\\ann', ['C::C:/', 'Users:C:/Users', 'ann:C:/Users/ann']],
  ])('%s', (path, expected) => {
    expect(breadcrumbs(path).map((c) => `${c.label}:${c.path}`)).toEqual(expected);
  });
});

describe("the controlled computer's listing", () => {
  const listing = (over: Record<string, unknown>) => ({
    path: '/home/ann',
    parent: '/home',
    entries: [],
    truncated: false,
    home: '/home/ann',
    volumes: ['/'],
    ...over,
  });

  it.each([
    ['a relative folder', { path: 'home/ann' }],
    ['a folder with ".."', { path: '/home/ann/../../etc' }],
    ['a folder with a control character', { path: '/home/ann\n/x' }],
    ['no folder at all', { path: undefined }],
  ])('is refused for %s', (_case, over) => {
    expect(() => acceptListing(listing(over))).toThrow(ListingError);
  });

  it('keeps only direct children named by their last segment, so no entry leads elsewhere', () => {
    const accepted = acceptListing(
      listing({
        entries: [
          { name: 'code', path: '/home/ann/code', hidden: false, readable: true },
          { name: '.cache', path: '/home/ann/.cache', readable: true },
          { name: 'locked', path: '/home/ann/locked', hidden: false, readable: false },
          { name: 'etc', path: '/etc', hidden: false, readable: true },
          { name: 'up', path: '/home/ann/../../root', hidden: false, readable: true },
          { name: '..', path: '/home', hidden: false, readable: true },
          { name: 'a/b', path: '/home/ann/a/b', hidden: false, readable: true },
          { name: 'deep', path: '/home/ann/x/deep', hidden: false, readable: true },
          { name: 'alias', path: '/home/ann/other', hidden: false, readable: true },
          { name: 'code', path: '/home/ann/code', hidden: false, readable: true },
          'junk',
        ],
      }),
    );
    expect(accepted.entries).toEqual([
      { name: 'code', path: '/home/ann/code', hidden: false, readable: true },
      { name: '.cache', path: '/home/ann/.cache', hidden: true, readable: true },
      { name: 'locked', path: '/home/ann/locked', hidden: false, readable: false },
    ]);
  });

  it('computes the parent here and drops unusable home and volumes', () => {
    const accepted = acceptListing(
      listing({ parent: '/etc', home: '../ann', volumes: ['/', '/media/usb', 'usb', '/mnt/../etc'] }),
    );
    expect(accepted.parent).toBe('/home');
    expect(accepted.home).toBeNull();
    expect(accepted.volumes).toEqual(['/', '/media/usb']);
  });
});

describe('places', () => {
  it('home, volumes other than a lone "/", then root parents without duplicates by case', () => {
    expect(
      pickerPlaces({ home: '/home/ann', volumes: ['/'] }, ['/home/ann/a', '/srv/app', '/SRV/other', '/top']),
    ).toEqual([
      { kind: 'home', path: '/home/ann' },
      { kind: 'root', path: '/srv' },
      { kind: 'root', path: '/' },
    ]);
    expect(pickerPlaces({ home: null, volumes: ['/', '/media/usb'] }, []).map((p) => p.path)).toEqual([
      '/',
      '/media/usb',
    ]);
  });

  it(`never exceed ${MAX_PLACES}, however many workspaces there are`, () => {
    const roots = Array.from({ length: 30 }, (_, i) => `/work/p${i}/repo`);
    const places = pickerPlaces({ home: '/home/ann', volumes: ['/media/a', '/media/b'] }, roots);
    expect(places).toHaveLength(MAX_PLACES);
    expect(places.slice(0, 3).map((p) => p.kind)).toEqual(['home', 'volume', 'volume']);
  });
});

describe('choosing the listed folder', () => {
  it.each([
    ['/home/ann', '/home/ann', 'homeDir'],
    ['/var/lib/svc', '/var/lib/svc', 'homeDir'],
    ['/etc/nginx', '/home/ann', 'systemDir'],
    ['/srv', '/home/ann', 'tooShallow'],
    ['/home/ann/code', '/home/ann', null],
    ['/var/lib/svc/app', '/var/lib/svc', null],
  ])('%s with home %s: %s', (path, home, code) => {
    const check = checkChoice(path, home);
    expect(check.unsafe?.code ?? null).toBe(code);
    // An unsafe folder keeps its warning but cannot be confirmed from another computer.
    expect(check.blocked).toBe(code !== null);
  });

  it('nothing listed cannot be confirmed', () => {
    expect(checkChoice(null, '/home/ann').blocked).toBe(true);
  });
});
