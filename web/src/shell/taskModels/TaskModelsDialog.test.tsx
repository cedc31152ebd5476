import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { defaultUiSettings } from '../../core/settings/uiSettings';
import { useUiStore } from '../../view/hooks/useUiStore';
import { type ModelCatalogEntry, type ModelServices } from '../services';
import { TaskModelsDialog } from './TaskModelsDialog';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

const LIST: ModelCatalogEntry[] = [
  { model: 'chat-x', groupCode: 'g1', groupName: 'Group one' },
  { model: 'chat-y', groupCode: 'g1', groupName: 'Group one' },
  { model: 'chat-z', groupCode: 'default', groupName: 'Main' },
  { model: 'gpt-image-2', groupCode: 'default', groupName: 'Main' },
  { model: 'imagen-4', groupCode: 'g1', groupName: 'Group one' },
];

function models(): ModelServices {
  return {
    list: () => LIST,
    current: () => ({ model: 'chat-x', groupCode: 'g1' }),
    select: () => undefined,
    subscribe: () => () => undefined,
    priceOf: (entry) =>
      entry.model === 'chat-y'
        ? {
            row: { model: 'chat-y', input_price: 2, output_price: 4 },
            context: { creditsPerUsd: 100, priceMultiplier: 1.5 },
          }
        : undefined,
  };
}

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
beforeEach(() => {
  useUiStore.setState({ ...defaultUiSettings() });
  shellRoot.install({ models: models() });
});
afterEach(() => {
  cleanup();
  shellRoot.reset();
});

const row = (title: string) => screen.getByRole('button', { name: `Configure ${title}` });

test('untouched settings show no dot; a changed GUI model shows it until the dialog closes once', async () => {
  render(<TaskModelsDialog mainModel={{ model: 'chat-x', groupCode: 'g1' }} />, { wrapper: shellRoot.Wrapper });
  expect(screen.queryByTestId('task-models-dot')).toBeNull();
  act(() => useUiStore.getState().setTaskModel('gui', { kind: 'fixed', model: 'chat-y', groupCode: 'g1' }));
  expect(screen.getByTestId('task-models-dot')).toBeTruthy();
  await userEvent.click(screen.getByTestId('task-models-button'));
  expect(screen.getByTestId('task-models-dot')).toBeTruthy();
  await userEvent.keyboard('{Escape}');
  expect(screen.queryByTestId('task-models-dialog')).toBeNull();
  expect(screen.queryByTestId('task-models-dot')).toBeNull();
});

test('"Choose manually" fixes the explore subagent to the main model in the user\'s group; picking changes it', async () => {
  render(<TaskModelsDialog mainModel={{ model: 'chat-x', groupCode: 'g1' }} />, { wrapper: shellRoot.Wrapper });
  await userEvent.click(screen.getByTestId('task-models-button'));
  expect(screen.getByTestId('task-summary-explore').textContent).toBe('Follows main · chat-x');
  await userEvent.click(row('Explore subagent'));
  await userEvent.click(screen.getByRole('radio', { name: 'Choose manually' }));
  expect(useUiStore.getState().taskModels.explore).toEqual({ kind: 'fixed', model: 'chat-x', groupCode: 'g1' });

  const picker = screen.getByRole('listbox', { name: 'Model' });
  // Chat models of the group only, each with its price chip or "Price unknown".
  expect(
    within(picker)
      .getAllByRole('option')
      .map((o) => o.textContent),
  ).toEqual(['chat-xPrice unknown✓', 'chat-y↑300 ↓600 credits/1M']);
  expect(within(picker).getByText('↑300 ↓600 credits/1M').getAttribute('title')).toContain('Input: 300 credits ($3)');
  await userEvent.click(within(picker).getByRole('option', { name: /chat-y/ }));
  expect(useUiStore.getState().taskModels.explore).toEqual({ kind: 'fixed', model: 'chat-y', groupCode: 'g1' });

  // Another group without the model takes that group's first model.
  await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Group' }), 'default');
  expect(useUiStore.getState().taskModels.explore).toEqual({ kind: 'fixed', model: 'chat-z', groupCode: 'default' });
  await userEvent.type(screen.getByRole('textbox', { name: 'Search models…' }), 'nothing');
  expect(screen.getByText('No matching models')).toBeTruthy();
});

test("a route may name a model of a group other than the main model's, which the main picker does not offer", async () => {
  const other: ModelCatalogEntry = { model: 'chat-w', groupCode: 'g2', groupName: 'Group two' };
  shellRoot.install({ models: { ...models(), taskList: () => [...LIST, other] } });
  render(<TaskModelsDialog mainModel={{ model: 'chat-x', groupCode: 'g1' }} />, { wrapper: shellRoot.Wrapper });
  await userEvent.click(screen.getByTestId('task-models-button'));
  await userEvent.click(row('Explore subagent'));
  await userEvent.click(screen.getByRole('radio', { name: 'Choose manually' }));
  const groups = screen.getByRole('combobox', { name: 'Group' });
  expect(
    within(groups)
      .getAllByRole('option')
      .map((o) => o.getAttribute('value')),
  ).toEqual(['default', 'g1', 'g2']);
  await userEvent.selectOptions(groups, 'g2');
  expect(useUiStore.getState().taskModels.explore).toEqual({ kind: 'fixed', model: 'chat-w', groupCode: 'g2' });
  expect(screen.getByTestId('task-summary-explore').textContent).toContain('chat-w · g2');
});

test('setting the image model back to its default stores neither model nor group', async () => {
  render(<TaskModelsDialog mainModel={{ model: 'chat-x', groupCode: 'g1' }} />, { wrapper: shellRoot.Wrapper });
  await userEvent.click(screen.getByTestId('task-models-button'));
  await userEvent.click(row('Default image model'));
  await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Group' }), 'g1');
  expect(useUiStore.getState()).toMatchObject({ imageModel: 'imagen-4', imageModelGroup: 'g1' });
  await userEvent.click(screen.getByRole('button', { name: 'Back to default (default / gpt-image-2)' }));
  expect(useUiStore.getState().imageModel).toBeUndefined();
  expect(useUiStore.getState().imageModelGroup).toBeUndefined();
  expect(screen.getByTestId('task-summary-image').textContent).toBe('gpt-image-2 · default');
});

test('the search engine switch and an open signal from a menu', async () => {
  const closed: number[] = [];
  const { rerender } = render(<TaskModelsDialog mainModel={null} openSignal={0} onClose={() => closed.push(1)} />, {
    wrapper: shellRoot.Wrapper,
  });
  expect(screen.queryByTestId('task-models-button')).toBeNull();
  rerender(<TaskModelsDialog mainModel={null} openSignal={1} onClose={() => closed.push(1)} />);
  await userEvent.click(row('Search engine'));
  await userEvent.click(screen.getByRole('radio', { name: 'Google search' }));
  expect(useUiStore.getState().webSearchEngine).toBe('google');
  expect(screen.getByTestId('task-summary-search').textContent).toContain('Google search · ~50% more relevant results');
  await userEvent.keyboard('{Escape}');
  expect(closed).toEqual([1]);
});
