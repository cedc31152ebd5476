// One flush of a remote turn's draft: a 3 MB draft with 200 tool entries is slimmed to fit a
// relay frame, diffed against what the controller holds and turned into JSON (target: under 10 ms
// median per flush).
import { bench, describe } from "vitest";
import { diffDraft } from "../../web/src/remote/relay/draftDelta";
import { slimDraftView } from "../../web/src/remote/executor/draftSlim";
import { bigDraft } from "../../web/src/remote/executor/testing/bigDraft";

const draft = bigDraft(200, 3);
const level = slimDraftView(draft).level;
const replica = JSON.parse(
  slimDraftView(draft, { startLevel: level }).json,
) as unknown;
// The next flush: the same draft with a little more answer text.
const next = { ...draft, content: `${draft.content} and a bit more` };

describe("draft flush (3 MB, 200 tools)", () => {
  bench("slim, diff and JSON at the level reached", () => {
    const slimmed = slimDraftView(next, { startLevel: level });
    const ops = diffDraft(replica, slimmed.view);
    JSON.stringify(ops);
  });
  bench("first flush: find the level from scratch", () => {
    slimDraftView(next);
  });
});
