// @vitest-environment jsdom
// The browser tool against the real native browser commands of the test host, which starts Debian's
// chromium headless. scripts/run-tests runs this file inside a loopback-only network namespace; the
// fixture site is a small HTTP server on that loopback.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { ScriptedApprovals, computerContext } from '../../../test/computerKit';
import { BrowserMemory, hostRecipeBackend } from './recipes';
import type { ToolResult } from '../turn';
import { runBrowserUse } from './tool';
import { PageMemoryStorage } from '../../core/boot/persistence';

const FORM = `<!doctype html>
<html><head><title>People</title></head><body>
<h1>People</h1>
<form method="post" action="/done">
  <label>Name <input name="name"></label>
  <label>Password <input name="pw" type="password"></label>
  <button type="button" id="add">Add</button>
  <button type="submit">Submit</button>
</form>
<ul id="list"></ul>
<script>
  document.getElementById('add').addEventListener('click', () => {
    const name = document.querySelector('input[name=name]').value;
    const item = document.createElement('li');
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'Remove ' + name;
    const link = document.createElement('a');
    link.href = '#' + encodeURIComponent(name);
    link.textContent = 'Details of ' + name;
    item.append(remove, ' ', link);
    document.getElementById('list').append(item);
  });
</script>
</body></html>`;

const DONE = `<!doctype html><html><head><title>Saved</title></head><body>
<p>Saved.</p><a href="/form">Add another</a></body></html>`;

const LAUNCH_MS = 90_000;

let server: Server;
let base: string;
const posts: URLSearchParams[] = [];
let host: CmdHost;
const approvals = new ScriptedApprovals();

beforeAll(async () => {
  server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/done') {
      let body = '';
      req.on('data', (chunk: Buffer) => (body += chunk.toString()));
      req.on('end', () => {
        posts.push(new URLSearchParams(body));
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(DONE);
      });
      return;
    }
    if (req.url === '/form') return void res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(FORM);
    res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  if (!cmdHostAvailable) return;
  host = new CmdHost();
  host.attach();
});

afterAll(async () => {
  if (host) {
    await runBrowserUse({ action: 'close' }, ctx()).catch(() => undefined);
    await host.close();
  }
  await new Promise((resolve) => server?.close(resolve));
});

// One memory for every call, over the host's file, as the app's agent has.
const memory = new BrowserMemory(hostRecipeBackend(new PageMemoryStorage()));
const ctx = () =>
  computerContext(approvals, { availableTools: ['browser_use'], sessionId: 'chat-browser' }, [], memory);
const use = (args: Record<string, unknown>): Promise<ToolResult> => runBrowserUse(args, ctx());

/** The ref of the outline line that holds `text`. */
function refOf(outline: string, text: string): string {
  const line = outline.split('\n').find((l) => l.includes(text) && /#e\d+/.test(l));
  if (!line) throw new Error(`no element line with ${text} in:\n${outline}`);
  return /#(e\d+)/.exec(line)![1]!;
}

const starred = (text: string) =>
  text
    .split('\n')
    .filter((line) => line.startsWith('* '))
    .map((line) => line.replace(/ #e\d+/, ''));

describe.skipIf(!cmdHostAvailable)('browser_use on the test host with headless chromium', () => {
  let outline = '';

  test(
    'goto opens the browser itself, headless, and the snapshot lists the form',
    async () => {
      expect((await use({ action: 'status' })).content).not.toMatch(/^Browser running/);
      const went = await use({ action: 'goto', url: `${base}/form`, headless: true });
      expect(went.ok, went.content).toBe(true);
      expect(went.content).toContain(`${base}/form`);
      expect(went.meta?.browserStep).toMatchObject({ url: `${base}/form`, title: 'People' });

      const snap = await use({ action: 'snapshot' });
      expect(snap.ok, snap.content).toBe(true);
      expect(snap.content.split('\n')[0]).toMatch(new RegExp(`^People \\| ${base}/form \\| \\d+ interactive element`));
      outline = snap.content;
      for (const text of ['textbox "Name"', 'textbox "Password"', 'button "Add"', 'button "Submit"'])
        expect(refOf(outline, text)).toMatch(/^e\d+$/);
    },
    LAUNCH_MS,
  );

  test('a batch of two fills and a click gives one report whose * lines are the new elements', async () => {
    const result = await use({
      action: 'batch',
      steps: [
        { action: 'fill', ref: refOf(outline, 'textbox "Name"'), value: 'Ann' },
        { action: 'fill', ref: refOf(outline, 'textbox "Password"'), value: 's3cret' },
        { action: 'click', ref: refOf(outline, 'button "Add"') },
      ],
    });
    expect(result.ok, result.content).toBe(true);
    expect(result.content.match(/Page after the action/g)).toHaveLength(1);
    expect(result.content).toMatch(/^1\. fill: /m);
    expect(result.content).toMatch(/^3\. click: /m);
    expect(result.content).not.toContain('s3cret');
    expect(result.content).toContain('••••');
    const lines = starred(result.content);
    expect(lines).toHaveLength(2);
    expect(lines.some((l) => /button "Remove Ann"/.test(l))).toBe(true);
    expect(lines.some((l) => /link "Details of Ann"/.test(l))).toBe(true);
    expect(result.meta?.browserStep).toMatchObject({ added: expect.any(Number) });
  }, 30_000);

  test('a submit that navigates reports the whole new page', async () => {
    const result = await use({ action: 'click', ref: refOf(outline, 'button "Submit"') });
    expect(result.ok, result.content).toBe(true);
    expect(result.content).toMatch(new RegExp(`Page after the action \\(Saved \\| ${base}/done \\| \\d+ interactive`));
    expect(result.content).toContain('Add another');
    expect(starred(result.content)).toEqual([]);
    expect(posts.map((p) => [p.get('name'), p.get('pw')])).toEqual([['Ann', 's3cret']]);
    expect(result.meta?.browserStep).toMatchObject({ urlBefore: `${base}/form`, url: `${base}/done` });
  }, 30_000);

  test('save_recipe keeps what was done with the password as a param; run replays it on a freshly loaded page', async () => {
    const site = new URL(base).host;
    const saved = await use({ action: 'save_recipe', name: 'add_person', description: 'Adds a person and saves.' });
    expect(saved.ok, saved.content).toBe(true);
    expect(saved.content).toContain(`Saved recipe "add_person" for ${site}`);
    expect(saved.content).toContain('params: password');
    expect(saved.content).toContain(`goto ${base}/form`);
    expect(saved.content).toContain('fill field "Password" = "{{password}}"');
    expect(saved.content).not.toContain('s3cret');
    const stored = readFileSync(join(host.home, '.local/share/com.tarvell.quorvik/browser-recipes.json'), 'utf8');
    expect(stored).toContain('{{password}}');
    expect(stored).not.toContain('s3cret');

    // The recipe starts with its own goto, so it runs on a freshly loaded form with new refs.
    const needs = await use({ action: 'run', recipe: 'add_person' });
    expect(needs).toMatchObject({ ok: false });
    expect(needs.content).toContain('This recipe needs params: password.');

    const secret = 'other "pw" \\ 2';
    const ran = await use({ action: 'run', recipe: 'add_person', params: { password: secret } });
    expect(ran.ok, ran.content).toBe(true);
    expect(ran.content).toContain(`Running recipe "add_person" (${site})`);
    expect(ran.content).toContain(`3. fill field "Password" = "{{password}}": filled ${secret.length} characters`);
    expect(ran.content).not.toContain(secret);
    expect(posts.map((p) => [p.get('name'), p.get('pw')])).toEqual([
      ['Ann', 's3cret'],
      ['Ann', secret],
    ]);
  }, 60_000);

  test('a screenshot comes back as a data URL; close ends the browser', async () => {
    const shot = await use({ action: 'screenshot' });
    expect(shot.ok, shot.content).toBe(true);
    expect(shot.content).toMatch(/^Screenshot taken \(\d+×\d+, current viewport\)/);
    const url = shot.images?.[0]?.url ?? '';
    const match = /^data:(image\/(?:png|jpeg));base64,([A-Za-z0-9+/=]+)$/.exec(url);
    expect(match, url.slice(0, 40)).not.toBeNull();
    const bytes = Buffer.from(match![2]!, 'base64');
    expect(bytes.length).toBeGreaterThan(100);
    expect([...bytes.subarray(0, 2)]).toEqual(match![1] === 'image/png' ? [0x89, 0x50] : [0xff, 0xd8]);

    const closed = await use({ action: 'close' });
    expect(closed.ok, closed.content).toBe(true);
    const after = await use({ action: 'click', ref: 'e1' });
    expect(after).toMatchObject({ ok: false });
    expect(after.content).toContain('The browser is not running yet.');
  }, 30_000);
});

if (!cmdHostAvailable) console.warn(`browser_use on the test host skipped: ${cmdHostSkipReason}`);
