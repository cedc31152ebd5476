import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';

// The end-to-end tests run the fake service as its own process.
it('the fake service runs standalone and issues one-time sign-in tokens', async () => {
  const child = spawn(process.execPath, [resolve(__dirname, '../../../../tests/fakes/service/server.mjs'), '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const [line] = (await once(createInterface({ input: child.stdout }), 'line')) as [string];
    expect(line).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    const issued = (await (
      await fetch(`${line}/__login-token`, { method: 'POST', body: JSON.stringify({ email: 'user@example.com' }) })
    ).json()) as { token: string };
    const answer = await fetch(`${line}/api/user/app-token-login`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ token: issued.token }),
    });
    expect(await answer.json()).toMatchObject({ code: 0, data: { email: 'user@example.com' } });
    expect(answer.headers.getSetCookie()[0]).toMatch(/^qv_session=/);
  } finally {
    child.kill();
  }
});
