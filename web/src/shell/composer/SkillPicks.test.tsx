import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { FakeShell } from '../../../test/fakeShell';
import { skillsDisk, testSkills } from '../../../test/skillsDisk';
import type { SkillsServices } from '../../skills/services';
import { newStore, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { LAYOUT_VARIANTS } from '../layout/layoutVariants';
import { installComposerServices as services } from '../../../test/composerServices';
import { Composer } from './Composer';
import { activeComputerSwitch } from '../../core/computer/activeComputer';
import { unavailableVoiceInput } from '../../core/device/voiceInput';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

const thisComputer = activeComputerSwitch();
const noVoice = unavailableVoiceInput('microphone');

vi.mock('../../agent/hooks/hookRuntime', () => ({ notifyConfigChange: () => undefined }));

let disk: ReturnType<typeof skillsDisk>;
let skills: SkillsServices;

beforeEach(() => {
  const shell = new FakeShell().on('mcp_catalog', () => ({ servers: [], configPaths: [] }));
  disk = skillsDisk(shell);
  skills = testSkills();
  shellRoot.useView(viewServicesOver(newStore(), { skills }));
});

afterEach(() => {
  cleanup();
  shellRoot.reset();
});

test.each([
  ['workbench', LAYOUT_VARIANTS.workbench, 'Skills'],
  ['codex', LAYOUT_VARIANTS.codex, 'Add'],
])(
  'the %s composer names a manual-only skill: the pick shows a chip and the sent text carries it',
  async (_name, variant, menu) => {
    disk.files.set(
      'release-notes/SKILL.md',
      '---\nname: release-notes\ntitle: Release notes\ndescription: Writes notes\n---\nBody.\n',
    );
    disk.files.set('off-one/SKILL.md', '---\nname: off-one\ndescription: x\n---\nBody.\n');
    await skills.installed.setInvocation('release-notes', 'manual');
    const sent = services(shellRoot);
    await act(async () => {
      render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={variant} />, {
        wrapper: shellRoot.Wrapper,
      });
    });
    await userEvent.click(await screen.findByRole('button', { name: menu }));
    const entry = await screen.findByTestId('composer-pick-skill-release-notes');
    expect(entry.textContent).toBe('Release notes (Manual only)');
    // Built-in manuals that join on their own are not offered; one switched to manual use is.
    expect(screen.queryByTestId('composer-pick-skill-workspace-board')).toBeNull();
    await userEvent.click(entry);
    expect(screen.getByTestId('composer-pick').textContent).toContain('Named skill: Release notes');
    await userEvent.type(screen.getByRole('textbox'), 'for v2{Enter}');
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0]!.question).toBe('Use the "Release notes" skill (skill id: release-notes) to:\nfor v2');
    expect(screen.queryByTestId('composer-pick')).toBeNull();
  },
);

test('a built-in manual set to manual use is offered among the picks', async () => {
  await skills.installed.setInvocation('quorvik-guide', 'manual');
  services(shellRoot);
  await act(async () => {
    render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.workbench} />, {
      wrapper: shellRoot.Wrapper,
    });
  });
  await userEvent.click(await screen.findByRole('button', { name: 'Skills' }));
  const menu = screen.getByRole('menu');
  expect(within(menu).getByTestId('composer-pick-skill-quorvik-guide').textContent).toContain('(Manual only)');
});

test('a picked skill stays with the conversation’s draft when the composer is shown again', async () => {
  disk.files.set('release-notes/SKILL.md', '---\nname: release-notes\ntitle: Release notes\ndescription: x\n---\nB.\n');
  await skills.installed.setInvocation('release-notes', 'manual');
  services(shellRoot);
  const first = await act(async () =>
    render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.workbench} />, {
      wrapper: shellRoot.Wrapper,
    }),
  );
  await userEvent.click(await screen.findByRole('button', { name: 'Skills' }));
  await userEvent.click(await screen.findByTestId('composer-pick-skill-release-notes'));
  expect(shellRoot.shell().chat.drafts.store.get('s1')?.skill).toEqual({
    id: 'release-notes',
    kind: 'skill',
    title: 'Release notes',
  });
  first.unmount();
  // Another conversation has no pick; coming back shows it again.
  const other = await act(async () =>
    render(<Composer computer={thisComputer} voice={noVoice} sessionId="s2" variant={LAYOUT_VARIANTS.workbench} />, {
      wrapper: shellRoot.Wrapper,
    }),
  );
  expect(screen.queryByTestId('composer-pick')).toBeNull();
  other.unmount();
  await act(async () => {
    render(<Composer computer={thisComputer} voice={noVoice} sessionId="s1" variant={LAYOUT_VARIANTS.workbench} />, {
      wrapper: shellRoot.Wrapper,
    });
  });
  expect(screen.getByTestId('composer-pick').textContent).toContain('Named skill: Release notes');
  await userEvent.click(within(screen.getByTestId('composer-pick')).getByRole('button'));
  expect(shellRoot.shell().chat.drafts.store.get('s1')).toBeUndefined();
});
