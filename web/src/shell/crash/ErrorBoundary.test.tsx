import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { recentErrors } from '../../core/boot/errorRing';
import { CrashRecovery } from '../../core/crash';
import { FeedbackHost } from '../feedback/FeedbackHost';
import { shellServicesOver, shellWrapper } from '../testing/shellServices';
import { closeFeedback } from '../feedback/opener';
import { crashReportText, ErrorBoundary, normalizeThrown } from './ErrorBoundary';

/** The screens' services, whose crash recovery keeps its scene in local storage. */
const pageServices = () => shellServicesOver({}, { crashRecovery: new CrashRecovery(localStorage) });

let shouldThrow: unknown = null;
function Bomb() {
  if (shouldThrow !== null) throw shouldThrow;
  return <p>fine</p>;
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  shouldThrow = null;
});

describe('crash boundaries', () => {
  test('a thrown string becomes an Error; the report keeps 12 lines of each stack', () => {
    const error = normalizeThrown('boom');
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe('Error');
    expect(error.message).toBe('boom');
    const long = new Error('bad');
    long.stack = Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\n');
    const text = crashReportText({
      name: 'chat',
      error: long,
      componentStack: Array.from({ length: 20 }, (_, i) => `  at C${i}`).join('\n'),
    });
    const [head, stack, components] = text.split('\n\n');
    expect(head).toBe('[chat] Error: bad');
    expect(stack!.split('\n')).toHaveLength(12);
    expect(components!.split('\n')).toHaveLength(13);
    expect(components!.startsWith('Components:\nat C0')).toBe(true);
  });

  test('a region shows its panel, records the error and recovers on retry', async () => {
    shouldThrow = new TypeError('x is undefined');
    render(
      <ErrorBoundary name="sessions" variant="region">
        <Bomb />
      </ErrorBoundary>,
    );
    const panel = screen.getByRole('alert');
    expect(panel.getAttribute('data-crash')).toBe('sessions');
    expect(panel.textContent).toContain('x is undefined');
    expect(recentErrors()[0]).toMatchObject({ source: 'UI', message: '[sessions] TypeError: x is undefined' });
    shouldThrow = null;
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByText('fine')).toBeTruthy();
  });

  test("the panel's feedback action reports its error as the last error, without a crash scene", async () => {
    shouldThrow = new TypeError('row is null');
    localStorage.setItem(
      'quorvik.crash.last',
      JSON.stringify({ atMs: Date.now() - 1000, kind: 'render_killed', recentCount: 1 }),
    );
    render(
      <>
        <ErrorBoundary name="sessions" variant="region">
          <Bomb />
        </ErrorBoundary>
        <FeedbackHost />
      </>,
      { wrapper: shellWrapper(pageServices()) },
    );
    expect(screen.getByTestId('crash-feedback').textContent).toBe('Report a problem');
    await userEvent.click(screen.getByTestId('crash-feedback'));
    const lastError = await screen.findByTestId('feedback-diag-lastError', {}, { timeout: 15_000 });
    expect(lastError.textContent).toContain('[sessions] TypeError: row is null');
    expect(screen.queryByTestId('feedback-diag-crashScene')).toBeNull();
    closeFeedback();
  }, 30_000);

  test("the inline replacement's compact report opens the dialog with its error", async () => {
    shouldThrow = new Error('bad markdown');
    render(
      <>
        <ErrorBoundary name="m1" variant="inline">
          <Bomb />
        </ErrorBoundary>
        <FeedbackHost />
      </>,
      { wrapper: shellWrapper(pageServices()) },
    );
    const report = screen.getByTestId('crash-inline-feedback');
    expect(report.textContent).toBe('Report a problem');
    await userEvent.click(report);
    const lastError = await screen.findByTestId('feedback-diag-lastError', {}, { timeout: 15_000 });
    expect(lastError.textContent).toContain('[m1] Error: bad markdown');
    closeFeedback();
  }, 30_000);

  test('a change of reset keys clears the error; a silent boundary shows nothing but records', async () => {
    function Host() {
      const [path, setPath] = useState('/a');
      return (
        <>
          <button type="button" onClick={() => setPath('/b')}>
            go
          </button>
          <ErrorBoundary name="page" variant="page" resetKeys={[path]}>
            <Bomb />
          </ErrorBoundary>
        </>
      );
    }
    shouldThrow = 'render failed';
    render(<Host />);
    expect(screen.getByRole('alert').textContent).toContain('render failed');
    shouldThrow = null;
    await userEvent.click(screen.getByText('go'));
    expect(screen.getByText('fine')).toBeTruthy();
    cleanup();

    shouldThrow = new Error('quiet');
    const { container } = render(
      <ErrorBoundary name="bell" variant="silent">
        <Bomb />
      </ErrorBoundary>,
    );
    expect(container.innerHTML).toBe('');
    expect(recentErrors()[0]!.message).toBe('[bell] Error: quiet');
  });

  test('the inline replacement offers the raw text only when there is some', () => {
    shouldThrow = new Error('bad markdown');
    render(
      <>
        <ErrorBoundary name="m1" variant="inline" rawText={() => '# raw'}>
          <Bomb />
        </ErrorBoundary>
        <ErrorBoundary
          name="m2"
          variant="inline"
          rawText={() => {
            throw new Error('no text');
          }}
        >
          <Bomb />
        </ErrorBoundary>
      </>,
    );
    const [first, second] = screen.getAllByRole('alert');
    expect(first!.textContent).toContain('Copy raw text');
    expect(second!.textContent).not.toContain('Copy raw text');
    expect(second!.textContent).toContain("This message can't be displayed");
  });
});
