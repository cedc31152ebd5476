// The workbench chrome around the chat, end to end against the fake service: the account
// menu's daily check-in credits the account and says so.
import assert from 'node:assert/strict';
import { byTestId, scriptedChat, shown, signIn, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const chat = scriptedChat('chrome', () => ({ turn: { text: 'Nothing scripted.' } }));
export const cleanup = chat.cleanup;

test('the daily check-in from the account menu credits the account once', chat.withLog(async () => {
  const app = await chat.launch();
  await signIn(app.driver);
  const credits = () => app.driver.executeScript("return document.querySelector('[data-testid=\"account-credits\"]')?.title ?? ''");
  const before = await until(app.driver, "return document.querySelector('[data-testid=\"account-credits\"]')?.title", 'no balance on the account row');

  await (await shown(app.driver, 'account-menu')).click();
  await (await shown(app.driver, 'account-menu-checkin')).click();
  const toast = await shown(app.driver, 'toast');
  assert.match(await toast.getText(), /Checked in: \+2,000 credits/);
  assert.equal(chat.fake.service.checkins.length, 1);
  await until(app.driver, 'return document.querySelector(\'[data-testid="account-credits"]\')?.title !== arguments[0]', 'the balance did not change', 15000, before);
  assert.notEqual(await credits(), before);

  // Checked in today: the menu no longer offers it.
  await (await shown(app.driver, 'account-menu')).click();
  await shown(app.driver, 'account-menu-settings');
  assert.deepEqual(await app.driver.findElements(byTestId('account-menu-checkin')), []);
}));
