import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { FakeShell } from '../../../test/fakeShell';
import { localMcp } from '../../agent/mcp/mcpClient';
import { LocalMcpPrefs } from '../../agent/mcp/mcpPrefs';
import { LAYOUT_VARIANTS } from '../layout/layoutVariants';
import { installComposerServices as services } from '../../../test/composerServices';
import { Composer } from './Composer';
import { activeComputerSwitch, localComputer } from '../../core/computer/activeComputer';
import { unavailableVoiceInput } from '../../core/device/voiceInput';
import { shellTestRoot } from '../testing/shellServices';

// This computer keeps "quiet" as a manual-only server.
const thisComputer = activeComputerSwitch(
  localComputer(
    { refresh: async () => undefined },
    localMcp(new LocalMcpPrefs({ read: async () => ({ manual: ['quiet'] }), write: async () => undefined })),
  ),
);
const shellRoot = shellTestRoot({ computer: thisComputer });

const noVoice = unavailableVoiceInput('microphone');

beforeEach(() => {});

afterEach(() => {
  cleanup();
  shellRoot.reset();
});

test.each([
  ['workbench', LAYOUT_VARIANTS.workbench, 'MCP servers'],
  ['codex', LAYOUT_VARIANTS.codex, 'Add'],
])(
  'the %s composer offers the servers, manual-only ones included, and sends the pick',
  async (_name, variant, menu) => {
    const shell = new FakeShell().on('mcp_catalog', () => ({
      servers: [
        { name: 'gh', state: 'ready', tools: [] },
        { name: 'quiet', state: 'needs_approval', tools: [] },
        { name: 'off', state: 'disabled', tools: [] },
      ],
      configPaths: [],
    }));
    const sent = services(shellRoot);
    await act(async () => {
      render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={variant} />, {
        wrapper: shellRoot.Wrapper,
      });
    });
    await userEvent.click(await screen.findByRole('button', { name: menu }));
    expect(screen.getByTestId('composer-pick-mcp-quiet').textContent).toBe('quiet (manual)');
    expect(screen.queryByTestId('composer-pick-mcp-off')).toBeNull();
    expect(shell.callsOf('mcp_catalog')[0]!.args.policy).toMatchObject({ connect: false });
    await userEvent.click(screen.getByTestId('composer-pick-mcp-quiet'));
    expect(screen.getByTestId('composer-pick').textContent).toContain('Named MCP server: quiet');
    await userEvent.type(screen.getByRole('textbox'), 'list things{Enter}');
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0]!.question).toBe('Use the MCP server "quiet" to:\nlist things');
    expect(screen.queryByTestId('composer-pick')).toBeNull();
  },
);

test('the codex plus slot is one menu: attach first, then the servers; without servers only attach', async () => {
  let servers = [{ name: 'gh', state: 'ready', tools: [] }];
  new FakeShell().on('mcp_catalog', () => ({ servers, configPaths: [] }));
  services(shellRoot);
  const view = await act(async () =>
    render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.codex} />, {
      wrapper: shellRoot.Wrapper,
    }),
  );
  expect(screen.queryByRole('button', { name: 'MCP servers' })).toBeNull();
  await userEvent.click(await screen.findByRole('button', { name: 'Add' }));
  await waitFor(() => expect(screen.queryByTestId('composer-pick-mcp-gh')).not.toBeNull());
  const items = within(screen.getByRole('menu'))
    .getAllByRole('menuitem')
    .map((item) => item.textContent);
  expect(items).toEqual(['Attach files', 'gh']);
  view.unmount();

  servers = [];
  await act(async () =>
    render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.codex} />, {
      wrapper: shellRoot.Wrapper,
    }),
  );
  await userEvent.click(await screen.findByRole('button', { name: 'Add' }));
  expect(
    within(screen.getByRole('menu'))
      .getAllByRole('menuitem')
      .map((item) => item.textContent),
  ).toEqual(['Attach files']);
});
