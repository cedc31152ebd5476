import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { CrashRecovery, LAST_SCENE_KEY, type CrashScene } from '../../core/crash';
import { md5Hex } from '../../model/service/md5';
import { startServiceFixture, type FakeService } from '../../model/service/testing/fakeService';
import type { ApiClient } from '../../model/service/client';
import { dismissAllToasts } from '../../core/testing/toasts';
import { currentToasts } from '../../core/toast';
import type { SessionMessage } from '../services';
import { FeedbackDialog } from './FeedbackDialog';
import type { FeedbackPrefill } from './opener';
import type { FeedbackEnv } from './report';

// The dialog against the fake service: what the user sees is what the service receives.

let fake: FakeService;
let api: ApiClient;
let anonymous: ApiClient;
let otherFake: FakeService;

beforeAll(async () => {
  const fixture = await startServiceFixture();
  fake = fixture.fake;
  api = fixture.client();
  await api.login('user@example.com', md5Hex('secret'));
  const other = await startServiceFixture();
  otherFake = other.fake;
  anonymous = other.client();
});
afterAll(async () => {
  await fake.close();
  await otherFake.close();
});
beforeEach(() => {
  fake.service.feedback.length = 0;
  dismissAllToasts();
});

const KEY = 'sk-proj-AbCdEf0123456789xyzQ';
const messages: SessionMessage[] = [
  { key: 'q1', role: 'user', content: 'set up my client', status: 'done' },
  { key: 'a1', role: 'assistant', content: `Export OPENAI_API_KEY=${KEY} and run it.`, status: 'done', model: 'm1' },
];

/** The page's crash recovery over the page's storage, where the tests store the scene. */
const crash = new CrashRecovery(localStorage);

function env(over: Partial<FeedbackEnv> = {}): FeedbackEnv {
  return {
    appVersion: async () => '2.3.4',
    platform: async () => ({ target: 'linux-x86_64', os_version: 'Debian GNU/Linux 13 (trixie)' }),
    lastError: () => '[10:00:00] UI: ring error',
    lastCrashScene: () => crash.lastScene(Date.now()),
    markCrashSceneReported: (atMs) => crash.markSceneReported(atMs),
    ...over,
  };
}

function open(prefill: FeedbackPrefill, options: { client?: ApiClient; env?: FeedbackEnv } = {}) {
  const calls = { submitted: 0, openChanges: [] as boolean[] };
  const client = options.client ?? api;
  render(
    <FeedbackDialog
      open
      prefill={prefill}
      env={options.env ?? env()}
      submit={(body) => client.submitFeedback(body)}
      onSubmitted={() => (calls.submitted += 1)}
      onOpenChange={(value) => calls.openChanges.push(value)}
    />,
  );
  return calls;
}

const diagnosticsShown = () => waitFor(() => expect(screen.getByTestId('feedback-diag-appVersion')).toBeTruthy());

function storeScene(scene: Partial<CrashScene> = {}): CrashScene {
  const stored: CrashScene = { atMs: Date.now() - 60_000, kind: 'render_killed', recentCount: 1, ...scene };
  localStorage.setItem(LAST_SCENE_KEY, JSON.stringify(stored));
  return stored;
}

test('a bad rating on a reply holding a key: the preview masks it and the service gets the masked report', async () => {
  const calls = open({ rating: 'down', anchorKey: 'a1', messages });
  expect(screen.getByRole('dialog', { name: 'Feedback' })).toBeTruthy();
  expect(screen.getByTestId('feedback-kind-bug').getAttribute('aria-checked')).toBe('true');
  await diagnosticsShown();
  expect(screen.getByTestId('feedback-redacted')).toBeTruthy();
  expect(screen.getByTestId('feedback-summary').textContent).toMatch(/^2 messages · \d+ chars/);
  fireEvent.click(screen.getByTestId('feedback-preview-toggle'));
  const preview = screen.getByTestId('feedback-preview').textContent!;
  expect(preview).toContain('OPENAI_API_KEY=[redacted]');
  expect(preview).not.toContain(KEY);
  fireEvent.click(screen.getByTestId('feedback-tag-wrong'));
  fireEvent.click(screen.getByTestId('feedback-tag-format'));
  fireEvent.change(screen.getByTestId('feedback-contact'), { target: { value: '  me@example.com ' } });
  await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
  await waitFor(() => expect(calls.submitted).toBe(1));
  expect(fake.service.feedback).toHaveLength(1);
  const body = fake.service.feedback[0]!.body;
  expect(body).toMatchObject({
    product: 'quorvik',
    kind: 'bug',
    content: '',
    contact: 'me@example.com',
    app_version: '2.3.4',
    platform: 'linux-x86_64',
    os_version: 'Debian GNU/Linux 13 (trixie)',
    last_error: '[10:00:00] UI: ring error',
    message_count: 2,
    rating: 'down',
    tags: 'wrong,format',
  });
  expect(body.context).toBe(preview);
  expect(JSON.stringify(body)).not.toContain(KEY);
  expect(calls.openChanges).toEqual([false]);
  expect(currentToasts().map((t) => [t.tone, t.title])).toEqual([['ok', 'Received, thank you']]);
});

test('a good rating starts as "Other" with its own title, and sends no tags', async () => {
  open({ rating: 'up', anchorKey: 'a1', messages });
  expect(screen.getByRole('dialog', { name: 'Good answer this time?' })).toBeTruthy();
  expect(screen.getByTestId('feedback-kind-other').getAttribute('aria-checked')).toBe('true');
  expect(screen.queryByTestId('feedback-tag-wrong')).toBeNull();
  expect(screen.getByTestId('feedback-description').getAttribute('placeholder')).toBe('What was good? Optional');
  await diagnosticsShown();
  await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
  await waitFor(() => expect(fake.service.feedback).toHaveLength(1));
  expect(fake.service.feedback[0]!.body).toMatchObject({ kind: 'other', rating: 'up' });
  expect(fake.service.feedback[0]!.body).not.toHaveProperty('tags');
});

test('without a conversation the description is required; dropping and re-attaching it toggles that', async () => {
  open({ anchorKey: 'gone', messages });
  await diagnosticsShown();
  const send = screen.getByTestId('feedback-send') as HTMLButtonElement;
  const text = screen.getByTestId('feedback-description');
  expect(screen.queryByTestId('feedback-conversation')).toBeNull();
  expect(send.disabled).toBe(true);
  expect(text.getAttribute('placeholder')).toBe(
    'Where did it go wrong? What did you expect? (no conversation attached, so this is required)',
  );
  fireEvent.change(text, { target: { value: '   ' } });
  expect(send.disabled).toBe(true);
  fireEvent.change(text, { target: { value: 'x'.repeat(2_100) } });
  expect(screen.getByTestId('feedback-counter').textContent).toBe('2000/2000');
  expect(send.disabled).toBe(false);
});

test('a dropped conversation is not sent and can be re-attached', async () => {
  open({ anchorKey: 'a1', messages });
  await diagnosticsShown();
  fireEvent.click(screen.getByTestId('feedback-drop-conversation'));
  expect((screen.getByTestId('feedback-send') as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(screen.getByTestId('feedback-reattach'));
  expect(screen.getByTestId('feedback-conversation')).toBeTruthy();
  fireEvent.click(screen.getByTestId('feedback-drop-conversation'));
  fireEvent.change(screen.getByTestId('feedback-description'), { target: { value: 'it hung' } });
  await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
  await waitFor(() => expect(fake.service.feedback).toHaveLength(1));
  expect(fake.service.feedback[0]!.body).toMatchObject({ content: 'it hung', message_count: 0 });
  expect(fake.service.feedback[0]!.body).not.toHaveProperty('context');
});

test("an error detail of 2,000 characters is sent cut to 1,589 and '…' in place of the ring's error", async () => {
  open({ errorDetail: `  ${'e'.repeat(2_000)}  `, crash: null, messages });
  await diagnosticsShown();
  await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
  await waitFor(() => expect(fake.service.feedback).toHaveLength(1));
  expect(fake.service.feedback[0]!.body.last_error).toBe(`${'e'.repeat(1_589)}…`);
});

test('removed diagnostics are left out; "Restore" brings them back', async () => {
  open({ messages }, { env: env({ platform: async () => null }) });
  await diagnosticsShown();
  // The browser build has no platform facts: those rows are absent.
  expect(screen.queryByTestId('feedback-diag-platform')).toBeNull();
  fireEvent.click(screen.getByTestId('feedback-remove-appVersion'));
  expect(screen.getByTestId('feedback-restore').textContent).toBe('Restore 1 item');
  fireEvent.click(screen.getByTestId('feedback-remove-lastError'));
  expect(screen.getByTestId('feedback-restore').textContent).toBe('Restore all 2 items');
  expect(screen.getByTestId('feedback-nothing-left')).toBeTruthy();
  fireEvent.click(screen.getByTestId('feedback-restore'));
  expect(screen.getByTestId('feedback-diag-appVersion')).toBeTruthy();
  fireEvent.click(screen.getByTestId('feedback-remove-appVersion'));
  await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
  await waitFor(() => expect(fake.service.feedback).toHaveLength(1));
  const body = fake.service.feedback[0]!.body;
  expect(body).not.toHaveProperty('app_version');
  expect(body).not.toHaveProperty('platform');
  expect(body.last_error).toBe('[10:00:00] UI: ring error');
});

describe('the crash scene', () => {
  test('the stored scene is attached and marked reported after sending', async () => {
    storeScene();
    open({ messages });
    await waitFor(() => expect(screen.getByTestId('feedback-diag-crashScene')).toBeTruthy());
    await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
    await waitFor(() => expect(fake.service.feedback).toHaveLength(1));
    expect(fake.service.feedback[0]!.body.last_error).toMatch(/^\[10:00:00\] UI: ring error\n\n\[Crash scene\]\n/);
    // The service has the report once it read the request; the scene is marked once its answer came.
    await waitFor(() => expect(crash.lastScene(Date.now())).toBeNull());
  });

  test('removing the crash scene before sending leaves the stored scene unreported', async () => {
    const scene = storeScene();
    open({ messages });
    await waitFor(() => expect(screen.getByTestId('feedback-diag-crashScene')).toBeTruthy());
    fireEvent.click(screen.getByTestId('feedback-remove-crashScene'));
    await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
    await waitFor(() => expect(fake.service.feedback).toHaveLength(1));
    expect(fake.service.feedback[0]!.body.last_error).not.toContain('Crash scene');
    // Checked once the answer came back, when the sent scene would have been marked.
    await waitFor(() => expect(currentToasts()).toHaveLength(1));
    expect(crash.lastScene(Date.now())?.atMs).toBe(scene.atMs);
  });

  test('opening with crash null attaches no scene even when one is stored', async () => {
    storeScene();
    open({ messages, crash: null });
    await diagnosticsShown();
    expect(screen.queryByTestId('feedback-diag-crashScene')).toBeNull();
  });
});

test('a refused report shows the service error and keeps the dialog and its text', async () => {
  const calls = open({ messages }, { client: anonymous });
  await diagnosticsShown();
  fireEvent.change(screen.getByTestId('feedback-description'), { target: { value: 'keep me' } });
  await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
  await waitFor(() => expect(currentToasts()).toHaveLength(1));
  expect(currentToasts()[0]).toMatchObject({ tone: 'danger' });
  expect(currentToasts()[0]!.title).toMatch(/\(-4\)$/);
  expect(calls.openChanges).toEqual([]);
  expect((screen.getByTestId('feedback-description') as HTMLTextAreaElement).value).toBe('keep me');
  expect((screen.getByTestId('feedback-send') as HTMLButtonElement).disabled).toBe(false);
});

test('a failure that is not the service answering reads "Submit failed. Try again later"', async () => {
  render(
    <FeedbackDialog
      open
      prefill={{ messages }}
      env={env()}
      submit={() => Promise.reject(new TypeError('network down'))}
      onOpenChange={() => undefined}
    />,
  );
  await diagnosticsShown();
  await act(async () => fireEvent.click(screen.getByTestId('feedback-send')));
  await waitFor(() => expect(currentToasts().map((t) => t.title)).toEqual(['Submit failed. Try again later']));
});
