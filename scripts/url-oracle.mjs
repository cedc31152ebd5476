// Parses every entry of a URL corpus with Node's URL and prints the results
// as one JSON array, in corpus order. An entry is a string (the input) or
// an object {input, base?}. Used by the native URL tests as their reference.
import { readFileSync } from 'node:fs';

const file = process.argv[2];
if (!file) {
  process.stderr.write('usage: node url-oracle.mjs <corpus.json>\n');
  process.exit(2);
}

const fields = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash'];

const results = JSON.parse(readFileSync(file, 'utf8')).map((entry) => {
  const { input, base } = typeof entry === 'string' ? { input: entry } : entry;
  let url;
  try {
    url = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { ok: false };
  }
  const out = { ok: true };
  for (const field of fields) out[field] = url[field];
  return out;
});

process.stdout.write(JSON.stringify(results));
