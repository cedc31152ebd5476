import {
  fileExtension,
  fileKind,
  formatFileSize,
  highlightLanguage,
  imageMime,
  looksBinary,
  richPreviewOf,
} from './fileKinds';

describe('file kinds', () => {
  it.each([
    // path, extension, kind, image MIME, rich preview, language
    ['src/App.TSX', 'tsx', 'text', undefined, undefined, 'tsx'],
    ['/a.b/README', undefined, 'text', undefined, undefined, undefined],
    ['dir/.gitignore', undefined, 'text', undefined, undefined, 'ini'],
    ['.env', undefined, 'text', undefined, undefined, 'ini'],
    ['deploy/Dockerfile', undefined, 'text', undefined, undefined, 'dockerfile'],
    ['x/Makefile', undefined, 'text', undefined, undefined, 'makefile'],
    ['photo.JPEG', 'jpeg', 'image', 'image/jpeg', undefined, undefined],
    ['logo.svg', 'svg', 'image', 'image/svg+xml', 'svg', 'xml'],
    ['favicon.ico', 'ico', 'image', 'image/x-icon', undefined, undefined],
    ['paper.pdf', 'pdf', 'pdf', undefined, undefined, undefined],
    ['app.db', 'db', 'binary', undefined, undefined, undefined],
    ['font.woff2', 'woff2', 'binary', undefined, undefined, undefined],
    ['lib.so', 'so', 'binary', undefined, undefined, undefined],
    ['notes.markdown', 'markdown', 'text', undefined, 'markdown', undefined],
    ['page.htm', 'htm', 'text', undefined, 'html', 'html'],
    ['data.tsv', 'tsv', 'text', undefined, 'csv', undefined],
    ['yarn.lock', 'lock', 'text', undefined, undefined, 'yaml'],
    ['build.gradle', 'gradle', 'text', undefined, undefined, 'groovy'],
    ['notes.txt', 'txt', 'text', undefined, undefined, undefined],
    ['C:\\work\\main.rs', 'rs', 'text', undefined, undefined, 'rust'],
  ])('%s', (path, ext, kind, mime, rich, language) => {
    expect([
      fileExtension(path),
      fileKind(path),
      imageMime(path),
      richPreviewOf(path),
      highlightLanguage(path),
    ]).toEqual([ext, kind, mime, rich, language]);
  });

  it.each([
    ['plain text', false],
    ['', false],
    ['abc\0def', true],
    [`${'a'.repeat(97)}\uFFFD\uFFFD\uFFFD`, true],
    [`${'a'.repeat(98)}\uFFFD\uFFFD`, false],
    // Only the first 4,096 characters count.
    [`${'a'.repeat(4096)}\0`, false],
  ])('looksBinary(%#)', (text, expected) => {
    expect(looksBinary(text)).toBe(expected);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [25165824, '24.0 MB'],
  ])('formatFileSize(%i) is %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});
