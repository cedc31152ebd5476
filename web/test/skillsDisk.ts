import type { FakeShell } from './fakeShell';

export const SKILLS_ROOT = '/home/u/.quorvik/skills';
const ROOT = SKILLS_ROOT;

/** The skills root of the native half, as files "<folder>/<path>" in memory. */
export function skillsDisk(shell: FakeShell) {
  const files = new Map<string, string>();
  const trash: string[] = [];
  const folders = () => [...new Set([...files.keys()].map((k) => k.split('/')[0]!))];
  const inFolder = (id: string) => [...files.keys()].filter((k) => k.startsWith(`${id}/`));
  shell
    .on('skills_ensure_root', () => ROOT)
    .on('skills_read_file', (a) => files.get(`${String(a.skillId)}/${String(a.filename)}`) ?? null)
    .on('skills_write_file', (a) => {
      files.set(`${String(a.skillId)}/${String(a.filename)}`, String(a.content));
      return null;
    })
    .on('skills_list_ids', () => folders().sort())
    .on('skills_list_references', (a) =>
      inFolder(String(a.skillId))
        .map((k) => /^[^/]+\/references\/([^/]+)\.md$/.exec(k)?.[1])
        .filter(Boolean)
        .sort(),
    )
    .on('skills_list_files', (a) => inFolder(String(a.skillId)).map((k) => k.slice(String(a.skillId).length + 1)))
    .on('skills_trash_dir', (a) => {
      for (const k of inFolder(String(a.skillId))) files.delete(k);
      trash.push(String(a.skillId));
      return `${ROOT}/.trash/${String(a.skillId)}-1700000000`;
    })
    .on('skills_remove_dir', (a) => {
      for (const k of inFolder(String(a.skillId))) files.delete(k);
      return null;
    })
    .on('skills_purge_trash', () => 0);
  return { files, trash, folders };
}
