// What a test's relay controller does with the frames the relay hands it: keeps them in order,
// waits for one, asks by request id, and checks that the relay let it in.
import assert from 'node:assert/strict';

/** The frames a controller was sent, in order, and a wait for one that matches. */
export function frameInbox() {
  const frames = [];
  const waiters = [];
  return {
    frames,
    /** Records a frame and hands it to each waiter it matches. */
    take(frame) {
      frames.push(frame);
      for (const w of [...waiters]) if (w.predicate(frame)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(frame); }
    },
    waitFor(predicate, what, ms = 30000) {
      const seen = frames.find(predicate);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`controller: no ${what}; got ${frames.map((f) => f.type).join(', ')}`)), ms);
        waiters.push({ predicate, resolve: (f) => { clearTimeout(timer); resolve(f); } });
      });
    },
  };
}

/** `request` and `rpc` over a controller's `send` and `waitFor`; request ids count up from "e2e-1". */
export function requests(controller) {
  let counter = 0;
  const request = async (type, payload, what) => {
    counter += 1;
    const id = `e2e-${counter}`;
    await controller.send({ type, id, payload });
    return controller.waitFor((f) => f.id === id, what ?? type);
  };
  const rpc = async (scope, method, args) =>
    (await request('rpc.request', { scope, method, args }, `${scope} ${method}`)).payload;
  return { request, rpc };
}

/** Waits for the relay's answer to the controller's "auth" and fails unless it is "auth.ok". */
export async function expectAuthOk(controller) {
  const answer = await controller.waitFor((f) => f.type === 'auth.ok' || f.type === 'error', 'auth.ok');
  assert.equal(answer.type, 'auth.ok', JSON.stringify(answer));
}
