import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { lazyPage } from './lazyPage';

function Page({ name }: { name: string }) {
  return <p data-testid="page">{name}</p>;
}

function Frame() {
  return <div data-testid="frame" />;
}

/** A page loader whose loads the test settles one by one. */
function scriptedLoads() {
  const waiting: Array<{ resolve: (page: typeof Page) => void; reject: (error: Error) => void }> = [];
  const load = () =>
    new Promise<typeof Page>((resolve, reject) => {
      waiting.push({ resolve, reject });
    });
  return { load, waiting };
}

afterEach(cleanup);

describe('lazyPage', () => {
  it('shows the frame while loading, then the page; pages open together share one load', async () => {
    const { load, waiting } = scriptedLoads();
    const Lazy = lazyPage(load, Frame);
    render(
      <>
        <Lazy name="a" />
        <Lazy name="b" />
      </>,
    );
    expect(screen.getAllByTestId('frame')).toHaveLength(2);
    await act(async () => waiting[0]!.resolve(Page));
    expect(screen.getAllByTestId('page').map((p) => p.textContent)).toEqual(['a', 'b']);
    expect(waiting).toHaveLength(1);
    // Opened again later, the loaded page shows at once.
    cleanup();
    render(<Lazy name="c" />);
    expect(screen.getByTestId('page').textContent).toBe('c');
    expect(waiting).toHaveLength(1);
  });

  it('shows a failed load with its message; Retry and the next open load again', async () => {
    const { load, waiting } = scriptedLoads();
    const Lazy = lazyPage(load, Frame);
    const first = render(<Lazy name="a" />);
    await act(async () => waiting[0]!.reject(new Error('Failed to fetch dynamically imported module')));
    expect(screen.getByRole('alert').textContent).toBe('Failed to fetch dynamically imported module');
    expect(screen.getByTestId('page-load-failed')).toBeTruthy();

    await userEvent.click(screen.getByTestId('page-load-retry'));
    expect(screen.getByTestId('frame')).toBeTruthy();
    expect(waiting).toHaveLength(2);
    await act(async () => waiting[1]!.reject(new Error('still offline')));
    expect(screen.getByRole('alert').textContent).toBe('still offline');

    first.unmount();
    render(<Lazy name="b" />);
    expect(waiting).toHaveLength(3);
    await act(async () => waiting[2]!.resolve(Page));
    expect(screen.getByTestId('page').textContent).toBe('b');
  });
});
