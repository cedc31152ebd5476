import { zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { boardFolderName, crc32, scanBoardSecrets, unzipBoardPackage, zipBoard } from './exportBoard';

const enc = (text: string) => new TextEncoder().encode(text);
const dec = (bytes: Uint8Array | undefined) => new TextDecoder().decode(bytes);

describe('secret scan', () => {
  it.each([
    ['-----BEGIN OPENSSH PRIVATE KEY-----', 'private key'],
    ['-----BEGIN PRIVATE KEY-----', 'private key'],
    [`key = sk-${'a'.repeat(24)}`, 'OpenAI-style key'],
    [`export GH=ghp_${'A1'.repeat(18)}`, 'GitHub token'],
    ['aws_id AKIAABCDEFGHIJKLMNOP', 'AWS access key'],
    [`x=xoxb-${'1234567890'}`, 'Slack token'],
    ['password = "hunter2hunter2"', 'password assignment'],
    ["API-KEY: 'abcdefgh'", 'password assignment'],
    ['token="abc"', null],
    ['password = "has space inside"', null],
    ['password = $FROM_ENV', null],
    [`task-${'a'.repeat(24)}`, null],
    ['xAKIAABCDEFGHIJKLMNOP', null],
  ])('%s → %s', (line, label) => {
    const findings = scanBoardSecrets({ 'scripts/a.sh': enc(`#!/bin/sh\n\n${line}\n`) });
    expect(findings).toEqual(label ? [`scripts/a.sh:3 · ${label}`] : []);
  });

  it('reports at most eight findings', () => {
    const text = Array.from({ length: 12 }, () => 'secret: "abcdefghij"').join('\n');
    expect(scanBoardSecrets({ 'a.txt': enc(text) })).toHaveLength(8);
  });
});

describe('folder names', () => {
  it.each([
    ['Ops board', 'Ops-board'],
    ['--x--', 'x'],
    ['看板', 'board'],
    ['a_b-c', 'a_b-c'],
  ])('%s → %s', (name, folder) => {
    expect(boardFolderName(name)).toBe(folder);
  });
});

interface Central {
  at: number;
  local: number;
}

/** Where an entry's directory record and local header are. */
function locate(zip: Uint8Array, name: string): Central {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let end = zip.length - 22;
  while (view.getUint32(end, true) !== 0x06054b50) end--;
  let at = view.getUint32(end + 16, true);
  for (;;) {
    const length = view.getUint16(at + 28, true);
    const entry = dec(zip.subarray(at + 46, at + 46 + length));
    if (entry === name) return { at, local: view.getUint32(at + 42, true) };
    at += 46 + length + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
}

/** A copy of the archive whose directory and local header state another size or CRC. */
function lie(zip: Uint8Array, name: string, field: { size?: number; crc?: number }): Uint8Array {
  const copy = zip.slice();
  const view = new DataView(copy.buffer);
  const { at, local } = locate(copy, name);
  if (field.size !== undefined) {
    view.setUint32(at + 24, field.size, true);
    view.setUint32(local + 22, field.size, true);
  }
  if (field.crc !== undefined) {
    view.setUint32(at + 16, field.crc, true);
    view.setUint32(local + 14, field.crc, true);
  }
  return copy;
}

describe('package reading', () => {
  const board = enc('{"title":"Ops"}');
  const script = enc('#!/bin/sh\necho hi\n');

  it.each([
    ['the folder itself', zipBoard('ops', { 'board.json': board, 'scripts/a.sh': script }), 'ops'],
    ['its content', zipBoard('', { 'board.json': board, 'scripts/a.sh': script }), ''],
  ])('reads a zip of %s', (_name, zip, folder) => {
    const out = unzipBoardPackage(zip);
    expect(out.folder).toBe(folder);
    expect(Object.keys(out.files).sort()).toEqual(['board.json', 'scripts/a.sh']);
    expect(dec(out.files['scripts/a.sh'])).toBe('#!/bin/sh\necho hi\n');
  });

  it('takes only the folder of the board file and skips folders and __MACOSX', () => {
    const zip = zipSync({
      '__MACOSX/ops/board.json': board,
      'ops/': new Uint8Array(0),
      'ops/board.json': board,
      'ops/x.txt': enc('x'),
      'other/y.txt': enc('y'),
    });
    const out = unzipBoardPackage(zip);
    expect(Object.keys(out.files).sort()).toEqual(['board.json', 'x.txt']);
  });

  it('refuses a package with board.json two folders deep', () => {
    expect(() => unzipBoardPackage(zipSync({ 'a/b/board.json': board }))).toThrow(
      'No board.json in the package — not a board package',
    );
  });

  it('leaves out entries declared over 4 MiB without inflating them', () => {
    const big = new Uint8Array(5 * 1024 * 1024);
    const stats = { inflated: 0 };
    const out = unzipBoardPackage(zipBoard('ops', { 'board.json': board, 'big.bin': big }), stats);
    expect(Object.keys(out.files)).toEqual(['board.json']);
    expect(stats.inflated).toBe(board.length);
  }, 30_000);

  it('refuses a zip bomb and an under-declared entry having inflated little more than declared', () => {
    const zeros = new Uint8Array(12 * 1024 * 1024);
    const bomb = lie(zipBoard('ops', { 'board.json': board, 'z.bin': zeros }), 'ops/z.bin', { size: 1000 });
    const stats = { inflated: 0 };
    expect(() => unzipBoardPackage(bomb, stats)).toThrow('the package is damaged: ops/z.bin');
    expect(stats.inflated).toBeLessThan(2 * 1024 * 1024);

    const under = lie(zipBoard('ops', { 'board.json': board, 'a.sh': script }), 'ops/a.sh', {
      size: script.length - 1,
    });
    expect(() => unzipBoardPackage(under)).toThrow('the package is damaged: ops/a.sh');
  }, 30_000);

  it.each([
    ['an over-declared size', { size: 40 }],
    ['a wrong CRC-32', { crc: 1234 }],
  ])('refuses %s', (_name, field) => {
    const zip = lie(zipBoard('ops', { 'board.json': board, 'a.sh': script }), 'ops/a.sh', field);
    expect(() => unzipBoardPackage(zip)).toThrow('the package is damaged: ops/a.sh');
  });

  it('stops the running total at 16 MiB of declared sizes', () => {
    const files: Record<string, Uint8Array> = { 'ops/board.json': board };
    for (let i = 0; i < 5; i++) files[`ops/f${i}.bin`] = new Uint8Array(4 * 1024 * 1024 - 10);
    // Stored entries keep this quick and read the other entry kind.
    const out = unzipBoardPackage(zipSync(files, { level: 0 }));
    expect(Object.keys(out.files).sort()).toEqual(['board.json', 'f0.bin', 'f1.bin', 'f2.bin', 'f3.bin']);
  }, 30_000);

  it('computes the standard CRC-32', () => {
    expect(crc32(enc('123456789'))).toBe(0xcbf43926);
  });
});
