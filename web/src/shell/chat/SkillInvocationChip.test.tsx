import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { FakeShell } from '../../../test/fakeShell';
import { skillsDisk, testSkills, workspaceDisk } from '../../../test/skillsDisk';
import type { SkillsServices } from '../../skills/services';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { ChatWorkspace } from './chatWorkspace';
import { SkillInvocationCard, SkillInvocationChip } from './SkillInvocationChip';
import { hoverCard, renderBesidePage } from './testing/invocationCard';

vi.mock('../../agent/hooks/hookRuntime', () => ({ notifyConfigChange: () => undefined }));

let shell: FakeShell;
let disk: ReturnType<typeof skillsDisk>;
let skills: SkillsServices;

beforeEach(() => {
  shell = new FakeShell();
  disk = skillsDisk(shell);
  skills = testSkills();
});
afterEach(() => cleanup());

/** The chip in a chat of workspace "/repo", whose project skills the two workspace commands answer. */
async function renderChip(id: string, title: string, repoFiles: Record<string, string> = {}) {
  workspaceDisk(shell, repoFiles);
  return renderBesidePage(
    () => (
      <ServicesProvider services={viewServicesOver(undefined, { skills })}>
        <ChatWorkspace.Provider value={{ id: 'w1', name: 'repo', root: '/repo', roots: ['/repo'] }}>
          <SkillInvocationChip id={id} title={title} />
        </ChatWorkspace.Provider>
      </ServicesProvider>
    ),
    '/skills',
    'skills page',
  );
}

test('the card of an installed skill: its state, and a click opens its entry on the skills page', async () => {
  disk.files.set('notes/SKILL.md', '---\nname: notes\ntitle: Notes\ndescription: Keeps notes\n---\nBody.\n');
  await skills.installed.load();
  await skills.installed.setEnabled('notes', false);
  const router = await renderChip('notes', 'Old title');
  const chip = await screen.findByRole('button', { name: 'Named skill: Notes' });
  const card = await hoverCard();
  expect(within(card).getByTestId('invocation-card-parts').textContent).toBe(
    'Skill · Disabled · Joins conversations automatically',
  );
  expect(card.textContent).toContain('Keeps notes');
  expect(within(card).getByTestId('invocation-card-open')).toBeTruthy();
  await act(async () => fireEvent.click(chip));
  expect(router.state.location.pathname).toBe('/skills');
  expect(router.state.location.search).toEqual({ item: 'skill:notes' });
});

test('a skill found only in the workspace is a project skill and opens as "project:"', async () => {
  const router = await renderChip('lint', 'Lint', {
    '/repo/.claude/skills/lint/SKILL.md':
      '---\nname: lint\ndescription: Lints\ndisable-model-invocation: true\n---\nx\n',
  });
  const card = await hoverCard();
  await within(card).findByText(/Project skill/);
  expect(within(card).getByTestId('invocation-card-parts').textContent).toBe(
    'Skill · Enabled · Manual only · Project skill',
  );
  await act(async () => fireEvent.click(within(card).getByTestId('invocation-card-view')));
  expect(router.state.location.search).toEqual({ item: 'project:lint' });
});

test('the chip of a deleted skill says so and offers only the copy action', async () => {
  await renderChip('gone', 'Gone skill');
  const card = await hoverCard();
  expect(card.dataset.found).toBe('false');
  expect(card.textContent).toContain('Gone skill');
  expect(within(card).getByTestId('invocation-card-missing').textContent).toContain('no longer on this machine');
  expect(
    within(card)
      .getAllByRole('button')
      .map((b) => b.dataset.testid),
  ).toEqual(['invocation-card-copy']);
  // The card itself renders the same without the chip around it.
  cleanup();
  render(<SkillInvocationCard id="gone" title="Gone skill" found={null} onDone={() => undefined} />);
  expect(screen.getByTestId('invocation-card-missing')).toBeTruthy();
});
