// Checks the app's link against startup.order: the functions it lists that the program still has
// lie together, with next to no other code between them, and most of the list is still the
// program's (a list gone stale orders next to nothing: scripts/startup-order writes it anew).
//
//   node startup_order_check.mjs <program> <startup.order>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const [program, orderFile] = process.argv.slice(2);
const listed = new Set(fs.readFileSync(orderFile, 'utf8').split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#')));
const code = [];
for (const line of execFileSync('nm', ['--defined-only', '--print-size', program], { encoding: 'utf8', maxBuffer: 1 << 28 }).split('\n')) {
  const [address, size, type, name] = line.split(/\s+/);
  if (name && /^[tTwW]$/.test(type)) code.push({ name, start: parseInt(address, 16), size: parseInt(size, 16) });
}
const ordered = code.filter((f) => listed.has(f.name));
const found = new Set(ordered.map((f) => f.name));
const failures = [];
if (found.size < listed.size * 0.5) {
  failures.push(`only ${found.size} of the ${listed.size} functions startup.order lists are in the program: run scripts/startup-order`);
}
if (ordered.length) {
  const from = Math.min(...ordered.map((f) => f.start));
  const to = Math.max(...ordered.map((f) => f.start + f.size));
  const orderedBytes = ordered.reduce((sum, f) => sum + f.size, 0);
  const between = code.filter((f) => !listed.has(f.name) && f.start >= from && f.start < to).reduce((sum, f) => sum + f.size, 0);
  // Alignment padding and the odd function of the same name in another file are all that may lie between.
  if (between > orderedBytes * 0.1) {
    failures.push(`${between} bytes of other code lie among the ${orderedBytes} bytes of listed functions: the link did not order them`);
  }
  console.log(`${found.size} of ${listed.size} listed functions, ${orderedBytes} bytes in ${to - from}, ${between} bytes of others among them`);
}
for (const f of failures) console.error(f);
process.exit(failures.length ? 1 : 0);
