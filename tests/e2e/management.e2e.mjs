// The Agent-preset tool in the real app: a preset the model creates lands in the agents document
// on disk, and changing what the preset carries asks the user on the approval card first.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  byTestId, isAgentRequest, latestMarker, saveScreenshot, scriptedChat, sendWithEnter, shown, signIn, transcript, turnDone,
} from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const MARKERS = ['E2E-AGENT-CREATE', 'E2E-AGENT-EDIT'];
const state = { agentId: null };

function agentModel(record) {
  const raw = record.raw ?? '';
  if (!isAgentRequest(record)) return { turn: { text: 'Agents' } };
  const turn = latestMarker(raw, MARKERS);
  if (!turn) return { turn: { text: 'ok' } };
  const id = `call_${turn.toLowerCase().replaceAll('-', '_')}`;
  if (raw.includes(id)) return { turn: { text: `${turn} finished.` } };
  const args =
    turn === 'E2E-AGENT-CREATE'
      ? { action: 'create', name: 'Release helper', system_prompt: 'You write release notes from git logs.', skills: ['web'] }
      : { action: 'update', agent_id: state.agentId, system_prompt: 'You write short release notes.' };
  return { turn: { toolCalls: [{ id, name: 'agent_manage', args }] } };
}

const chat = scriptedChat('management', agentModel, { markers: MARKERS });
export const cleanup = chat.cleanup;

const agentsDoc = () =>
  JSON.parse(fs.readFileSync(path.join(chat.home, '.local', 'share', 'com.tarvell.quorvik', 'agents.json'), 'utf8')).document;

test('a preset the model creates is stored in the agents document', chat.withLog(async () => {
  const { driver } = await chat.launch();
  await signIn(driver);
  await sendWithEnter(driver, 'E2E-AGENT-CREATE: make me a release-notes agent.');
  await turnDone(driver, 0, 'the turn did not finish', 90000);
  const [, answer] = await transcript(driver);
  assert.deepEqual(answer.tools, [{ name: 'agent_manage', status: 'done' }]);
  const doc = agentsDoc();
  assert.equal(doc.agents.length, 1);
  assert.equal(doc.agents[0].name, 'Release helper');
  assert.deepEqual(doc.agents[0].skills, { all: false, tools: ['web'], skills: [] });
  state.agentId = doc.agents[0].id;
}));

test('changing the preset\'s prompt waits for the user\'s approval', chat.withLog(async () => {
  const { driver } = chat.app;
  await (await shown(driver, 'nav-new-chat')).click();
  await shown(driver, 'composer-input');
  await sendWithEnter(driver, 'E2E-AGENT-EDIT: shorten its prompt.');
  const prompt = await shown(driver, 'approval-prompt', 60000);
  assert.match(await prompt.getText(), /Change Agent preset/);
  await saveScreenshot('management-agent-edit', { driver });
  assert.equal(agentsDoc().agents[0].systemPrompt, 'You write release notes from git logs.', 'changed before the approval');
  await (await prompt.findElement(byTestId('approval-once'))).click();
  await turnDone(driver, 0, 'the turn did not finish', 90000);
  assert.equal(agentsDoc().agents[0].systemPrompt, 'You write short release notes.');
}));
