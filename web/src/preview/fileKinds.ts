// What a file is, judged from its name: the file viewer and the conversation's file cards pick
// their preview, icon and highlighter with these.

export type FileKind = 'image' | 'pdf' | 'binary' | 'text';
export type RichPreview = 'html' | 'markdown' | 'svg' | 'csv';

const IMAGE_MIME: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  svg: 'image/svg+xml',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  avif: 'image/avif',
};

const BINARY = new Set(
  (
    '7z a aac ai apk avi bin bz2 class dat db deb dll dmg doc docx dylib epub exe fig flac flv gz idx jar jks ' +
    'keystore m4a m4v mkv mobi mov mp3 mp4 mpg msi o odp ods odt ogg otf pack pdb pkg ppt pptx psd pyc pyd rar ' +
    'rpm sketch so sqlite sqlite3 tar tgz ttf wasm wav webm whl woff woff2 xls xlsx xz zip zst'
  ).split(' '),
);

const RICH: Record<string, RichPreview> = {
  html: 'html',
  htm: 'html',
  md: 'markdown',
  markdown: 'markdown',
  svg: 'svg',
  csv: 'csv',
  tsv: 'csv',
};

const LANGUAGE_BY_NAME: Record<string, string> = {
  '.gitignore': 'ini',
  '.gitattributes': 'ini',
  '.env': 'ini',
  '.cursorrules': 'markdown',
  Dockerfile: 'dockerfile',
  Makefile: 'makefile',
  Procfile: 'ini',
};

const LANGUAGE_BY_EXT: Record<string, string> = {};
for (const [language, exts] of [
  ['bash', 'bash sh zsh'],
  ['c', 'c h'],
  ['cpp', 'cc cpp hpp'],
  ['javascript', 'cjs js mjs'],
  ['ini', 'conf env ini properties'],
  ['csharp', 'cs'],
  ['css', 'css'],
  ['diff', 'diff patch'],
  ['dockerfile', 'dockerfile'],
  ['go', 'go'],
  ['groovy', 'gradle'],
  ['html', 'htm html'],
  ['java', 'java'],
  ['json', 'json json5 jsonc'],
  ['jsx', 'jsx'],
  ['kotlin', 'kt'],
  ['less', 'less'],
  ['yaml', 'lock yaml yml'],
  ['lua', 'lua'],
  ['markdown', 'md mdc'],
  ['mdx', 'mdx'],
  ['typescript', 'mts ts'],
  ['tsx', 'tsx'],
  ['php', 'php'],
  ['perl', 'pl'],
  ['xml', 'plist svg xml'],
  ['proto', 'proto'],
  ['powershell', 'ps1'],
  ['python', 'py'],
  ['ruby', 'rb'],
  ['rust', 'rs'],
  ['scss', 'scss'],
  ['sql', 'sql'],
  ['swift', 'swift'],
  ['toml', 'toml'],
  ['vue', 'vue'],
] as const) {
  for (const ext of exts.split(' ')) LANGUAGE_BY_EXT[ext] = language;
}

function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The lower-cased text after the last "." of the last path segment; none when the dot is first. */
export function fileExtension(path: string): string | undefined {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : undefined;
}

export function fileKind(path: string): FileKind {
  const ext = fileExtension(path);
  if (ext === undefined) return 'text';
  if (ext in IMAGE_MIME) return 'image';
  if (ext === 'pdf') return 'pdf';
  return BINARY.has(ext) ? 'binary' : 'text';
}

export function imageMime(path: string): string | undefined {
  const ext = fileExtension(path);
  return ext === undefined ? undefined : IMAGE_MIME[ext];
}

export function richPreviewOf(path: string): RichPreview | undefined {
  const ext = fileExtension(path);
  return ext === undefined ? undefined : RICH[ext];
}

/** A NUL, or more than 2% replacement characters, in the first 4,096 characters. */
export function looksBinary(text: string): boolean {
  const head = text.slice(0, 4096);
  if (head.includes('\0')) return true;
  let bad = 0;
  for (const c of head) if (c === '\uFFFD') bad++;
  return head.length > 0 && bad / head.length > 0.02;
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** The highlighter's language for a file: by its name first, then by its extension; none for plain text. */
export function highlightLanguage(path: string): string | undefined {
  const name = baseName(path);
  const byName = LANGUAGE_BY_NAME[name];
  if (byName) return byName;
  const ext = fileExtension(path);
  return ext === undefined ? undefined : LANGUAGE_BY_EXT[ext];
}
