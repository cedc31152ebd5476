// Stream rendering in a preview frame: each streamed state of a 40 KB page morphs the live
// document in place.
import { bench, describe } from "vitest";
import { renderStreamHtml } from "../../web/src/preview/boot/morph";

function page(rows: number, tail: string): string {
  let body =
    '<h1>Report</h1><p>Intro with <b>bold</b> and <a href="https://example.com">a link</a>.</p><table>';
  for (let i = 0; i < rows; i++)
    body += `<tr><td>row ${i}</td><td style="text-align:right">${i * 17}</td><td>note ${i}</td></tr>`;
  return `<html><head><style>td{padding:2px}</style></head><body>${body}</table><p>${tail}</p></body></html>`;
}

const rows = 540; // about 40 KB of html
const states = Array.from({ length: 20 }, (_, k) =>
  page(rows, "streaming ".repeat(k + 1)),
);

describe("preview stream morph (40 KB page)", () => {
  const doc = document.implementation.createHTMLDocument("");
  renderStreamHtml(doc, states[0] as string, undefined);
  let k = 0;
  bench("next streamed state", () => {
    k = (k + 1) % states.length;
    renderStreamHtml(doc, states[k] as string, undefined);
  });
  bench("first render into an empty frame", () => {
    renderStreamHtml(
      document.implementation.createHTMLDocument(""),
      states[0] as string,
      undefined,
    );
  });
});
