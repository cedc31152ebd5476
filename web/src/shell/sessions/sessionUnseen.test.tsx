import { act, cleanup, render, screen } from '@testing-library/react';
import { SessionMeta } from '../../agent/workspaces/sessionMeta';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { memoryDoc, newStore, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import type { SessionListItem } from './listModel';
import { SessionRow } from './SessionRow';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// The unseen dot of a session row, over the real session meta (document in memory).

const item = (over: Partial<SessionListItem> = {}): SessionListItem => ({
  id: 's1',
  name: 'Release notes',
  favorite: false,
  updatedAt: 1_700_000_000_000,
  localRuntime: false,
  lastRunStatus: 'done',
  running: false,
  archived: false,
  tagIds: [],
  ...over,
});

function renderRow(
  meta: SessionMeta,
  props: { session?: SessionListItem; active?: boolean; busy?: boolean; rowStyle?: 'full' | 'compact' },
) {
  const services = shellRoot.over({ ...viewServicesOver(newStore()), sessionMeta: meta });
  return render(
    <ServicesProvider services={services}>
      <SessionRow
        session={props.session ?? item()}
        active={props.active ?? false}
        busy={props.busy ?? false}
        rowStyle={props.rowStyle ?? 'full'}
        onOpen={() => undefined}
        onDeleted={() => undefined}
      />
    </ServicesProvider>,
  );
}

afterEach(cleanup);

describe('the unseen dot of a session row', () => {
  it('appears when the mark is set and goes when it is cleared', async () => {
    const meta = new SessionMeta(memoryDoc());
    await meta.ready();
    renderRow(meta, {});
    expect(screen.queryByTestId('session-unseen-s1')).toBeNull();
    await act(() => meta.markSessionUnseen('s1'));
    expect(screen.getByTestId('session-unseen-s1').getAttribute('title')).toBe("Results you haven't seen yet");
    await act(() => meta.clearSessionUnseen('s1'));
    expect(screen.queryByTestId('session-unseen-s1')).toBeNull();
  });

  it('shows a mark read from the stored document once it is loaded', async () => {
    const doc = memoryDoc();
    await doc.save({ s1: { t: 5, u: 6 } });
    const meta = new SessionMeta(doc);
    renderRow(meta, {});
    await act(() => meta.ready());
    expect(screen.getByTestId('session-unseen-s1')).toBeTruthy();
  });

  it.each([
    ['full, idle, not open', 'full', {}, true],
    ['full, open', 'full', { active: true }, false],
    ['full, busy in the chat store', 'full', { busy: true }, false],
    ['full, beside the interrupted dot', 'full', { session: item({ lastRunStatus: 'interrupted' }) }, true],
    ['compact, open', 'compact', { active: true }, true],
    ['compact, running', 'compact', { session: item({ running: true }) }, false],
    ['compact, interrupted', 'compact', { session: item({ lastRunStatus: 'interrupted' }) }, false],
  ] as const)('%s → shown %s', async (_name, rowStyle, props, shown) => {
    const meta = new SessionMeta(memoryDoc());
    await meta.markSessionUnseen('s1');
    renderRow(meta, { rowStyle, ...props });
    expect(!!screen.queryByTestId('session-unseen-s1')).toBe(shown);
  });
});
