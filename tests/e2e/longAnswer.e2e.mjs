// A long streamed answer in the real app: the blocks far from the view give way to empty boxes
// of their size, the reader scrolling up finds the text where it was, and everything comes back,
// to the pixel, when the page asks for every message.
import assert from 'node:assert/strict';
import { isAgentRequest, scriptedChat, sendWithEnter, signIn, sleep, turnDone, until } from './harness.mjs';

export const tests = [];
const test = (name, fn) => tests.push([name, fn]);

const BLOCKS = 160;
// Paragraphs, headings, lists, quotes and tables, so the boxes meet every kind of margin. (Code
// blocks are left out: the library lays one out at a guessed height until it has been on screen,
// so a block that comes back off screen is not the size it was when it was boxed.)
function block(i) {
  switch (i % 5) {
    case 0: return `## Section ${i}`;
    case 1: return `- item ${i} one\n- item ${i} two`;
    case 2: return `> quoted line ${i}\n>\n> and its second paragraph`;
    case 3: return `| name | value |\n| --- | --- |\n| block | ${i} |`;
    default: return `Paragraph ${i} of the long answer, with **bold** words and a sentence long enough to wrap once.`;
  }
}
const ANSWER = Array.from({ length: BLOCKS }, (_, i) => block(i)).join('\n\n');

// An answer with inline and display math, asked for by its own message.
const MATH = 'The area is $x^2$ and the mean is $\\mu = \\frac{1}{n}\\sum_i x_i$.\n\n$$\n\\int_0^1 t\\,dt = \\frac{1}{2}\n$$\n\nDone.';

const chat = scriptedChat('long-answer', (record) => {
  if (!isAgentRequest(record)) return { turn: { text: 'Long answer' } };
  return (record.raw ?? '').includes('MATH-PLEASE') ? { turn: { text: MATH, pieces: 12 } } : { turn: { text: ANSWER, pieces: 400 } };
});
export const cleanup = chat.cleanup;

// The answer's element (body) and the element that scrolls it (scroller).
const FIND = `const answers = document.querySelectorAll('[data-testid="message-assistant"]');
  const body = answers[answers.length - 1]?.querySelector('[data-md-window]');
  let scroller = body?.parentElement;
  while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;`;
// The answer's blocks and its scroller, as the page lays them out now.
const LAYOUT = `${FIND}
  if (!body) return null;
  const origin = body.getBoundingClientRect().top;
  const blocks = [...body.children].map((c) => ({ box: c.hasAttribute('data-md-gap'), top: c.getBoundingClientRect().top - origin, text: c.textContent }));
  return { blocks, height: body.getBoundingClientRect().height, scrollTop: scroller.scrollTop, view: scroller.clientHeight };`;

test('the blocks of a long answer far from the view give way to boxes of their exact size', chat.withLog(async () => {
  const { driver } = await chat.launch();
  await signIn(driver);
  await sendWithEnter(driver, 'Write the long answer.');
  await turnDone(driver, 0);
  // The view follows the answer's end; the blocks far above it become boxes.
  await until(driver, `${FIND} return !!body?.querySelector('[data-md-gap]');`, 'no block of the long answer gave way to a box', 10000);
  await sleep(1000);
  const windowed = await driver.executeScript(LAYOUT);
  assert.equal(windowed.blocks.length, BLOCKS);
  assert.ok(windowed.blocks[0].box, 'the first block is far above the view and still laid out');
  assert.ok(!windowed.blocks.at(-1).box, 'the last block is a box');
  assert.ok(windowed.blocks.at(-1).text.includes(`Paragraph ${BLOCKS - 1}`));
  assert.ok(windowed.blocks.filter((b) => b.box).every((b) => b.text === ''), 'a box holds text');

  // Every message asked for: no box is left, and every block sits where its box stood.
  await driver.executeScript("window.dispatchEvent(new Event('quorvik:mount-all-messages'))");
  await until(driver, `${FIND} return !body.querySelector('[data-md-gap]');`, 'boxes stayed after every message was asked for', 10000);
  const whole = await driver.executeScript(LAYOUT);
  assert.ok(Math.abs(whole.height - windowed.height) < 1, `the answer is ${whole.height} px laid out whole and ${windowed.height} px with boxes`);
  for (const [i, b] of windowed.blocks.entries()) {
    assert.ok(Math.abs(whole.blocks[i].top - b.top) < 1, `block ${i} sits at ${whole.blocks[i].top} px laid out whole and ${b.top} px with boxes`);
  }
  assert.ok(whole.blocks[2].text.includes('quoted line 2'));
  assert.equal(whole.scrollTop, windowed.scrollTop);
}));

test('scrolling up a long answer brings its first blocks back, and the ones left behind give way', chat.withLog(async () => {
  assert.ok(chat.app, 'the app did not start');
  const { driver } = chat.app;
  await sendWithEnter(driver, 'Write the long answer once more.');
  await turnDone(driver, 1);
  await until(driver, `${FIND} return !!body?.querySelector('[data-md-gap]');`, 'no block of the second answer gave way to a box', 10000);
  // The answer's first block to the top of the view.
  await driver.executeScript(`${FIND} scroller.scrollTop += body.children[0].getBoundingClientRect().top - scroller.getBoundingClientRect().top;`);
  await until(driver, `${FIND} return [0, 1, 2, 3, 4].every((i) => !body.children[i].hasAttribute('data-md-gap'));`,
    'the first blocks did not come back', 10000);
  await until(driver, `${FIND} return body.children[${BLOCKS - 20}].hasAttribute('data-md-gap');`,
    'the blocks near the end did not give way once the view left them', 10000);
  const top = await driver.executeScript(`${FIND}
    return { first: body.children[0].textContent, at: body.children[0].getBoundingClientRect().top - scroller.getBoundingClientRect().top,
      faded: body.children[4].querySelectorAll('.sd-fade').length };`);
  assert.ok(top.first.includes('Section 0'));
  // The view stayed on the first block as the blocks below it came back.
  assert.ok(Math.abs(top.at) < 2, `the first block moved to ${top.at} px from the top of the view`);
  assert.equal(top.faded, 0, 'a block that came back faded in again');
}));

test('the formulas of an answer are typeset, with the typesetter\'s style sheet', chat.withLog(async () => {
  assert.ok(chat.app, 'the app did not start');
  const { driver } = chat.app;
  await sendWithEnter(driver, 'MATH-PLEASE: a little math.');
  await turnDone(driver, 2);
  const LAST = `const answers = document.querySelectorAll('[data-testid="message-assistant"]');
    const a = answers[answers.length - 1];`;
  // The typesetter loads with the first formula; the formulas that showed as source are typeset.
  await until(driver, `${LAST} return a.querySelectorAll('.katex').length === 3 && !a.querySelector('code.language-math');`,
    'the formulas of the answer were not typeset', 15000);
  const math = await driver.executeScript(`${LAST}
    const annotations = [...a.querySelectorAll('.katex annotation')].map((n) => n.textContent.trim());
    const mathml = getComputedStyle(a.querySelector('.katex .katex-mathml'));
    return { annotations, display: a.querySelectorAll('.katex-display').length, mathml: mathml.position, text: a.textContent };`);
  assert.deepEqual(math.annotations, ['x^2', '\\mu = \\frac{1}{n}\\sum_i x_i', '\\int_0^1 t\\,dt = \\frac{1}{2}']);
  assert.equal(math.display, 1);
  // The sheet hides the MathML copy that screen readers read.
  assert.equal(math.mathml, 'absolute');
  assert.ok(math.text.includes('Done.'));
}));
