// The live page of a streaming visualize call: every streamed delta re-reads the partial
// arguments, merges them over the previous version and renders the whole page (the
// arguments are about 36 KB).
// The anchor is a plain JSON.parse of the finished arguments.
import { bench, describe } from "vitest";
import { liveVisualFromArgs } from "../../web/src/preview/visual/live";
import { parsePartialJson } from "../../web/src/preview/visual/partialJson";

function rows(n: number): string {
  let html = "<table><tr><th>Module</th><th>Size</th><th>Note</th></tr>";
  for (let i = 0; i < n; i++)
    html += `<tr><td>mod-${i}</td><td>${i * 17} KB</td><td>checked, nothing odd</td></tr>`;
  return html + "</table>";
}

const args = JSON.stringify({
  title: "Bundle size",
  lede: "The chart library accounts for most of the growth.",
  progress: [
    {
      id: "measure",
      title: "Measure the bundle",
      state: "done",
      result: "1.9 MB",
    },
    { id: "compare", title: "Compare with last release", state: "doing" },
  ],
  sections: [
    {
      id: "flow",
      kind: "figure",
      html: "<qv-flow><qv-node><strong>Entry</strong><span>main.ts</span></qv-node></qv-flow>",
    },
    { id: "modules", heading: "Modules by size", html: rows(520) },
  ],
});
const cuts = Array.from({ length: 20 }, (_, k) =>
  args.slice(0, Math.floor((args.length * (k + 1)) / 20)),
);

describe(`live visual page (${Math.round(args.length / 1024)} KB of arguments)`, () => {
  let k = 0;
  bench("live page of the next streamed state", () => {
    k = (k + 1) % cuts.length;
    liveVisualFromArgs("t1", cuts[k] as string, undefined);
  });
  bench("partial JSON of the whole text", () => {
    parsePartialJson(args);
  });
  bench("anchor: JSON.parse of the whole text", () => {
    JSON.parse(args);
  });
});
