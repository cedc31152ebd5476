// The report mode of evaluation: awaits the expression for at most 10 s,
// catches its exception, and collects the errors the page raised meanwhile.
// The expression replaces the marker line; it stands inside a double pair
// of parentheses with a line break before the closing ones, so a trailing
// line comment in it cannot swallow them.
(async () => {
  const errs = [];
  const onError = (e) => {
    errs.push(String(e && e.error && e.error.stack ? e.error.stack : e && e.message ? e.message : e).slice(0, 300));
  };
  const onRejection = (e) => {
    const r = e ? e.reason : undefined;
    errs.push('unhandled rejection: ' + String(r && r.stack ? r.stack : r).slice(0, 300));
  };
  addEventListener('error', onError);
  addEventListener('unhandledrejection', onRejection);
  try {
    const v = await Promise.race([
      Promise.resolve((
__QV_EXPRESSION__
)),
      new Promise((_, reject) => setTimeout(() => reject(new Error('__qv_unsettled')), 10000)),
    ]);
    return { ok: true, v: v === undefined ? null : v, undef: v === undefined, errs };
  } catch (e) {
    return {
      ok: false,
      unsettled: !!e && e.message === '__qv_unsettled',
      err: String(e && e.stack ? e.stack : e).slice(0, 800),
      errs,
    };
  } finally {
    removeEventListener('error', onError);
    removeEventListener('unhandledrejection', onRejection);
  }
})()
