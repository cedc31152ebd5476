// The reference registry of the document: answers the function that gives
// an element its number. An element keeps the number it has; a new one gets
// the next of the document's one sequence. Entries are never removed, so
// users of a number check that the element is still connected.
(() => {
  const w = window;
  const ids = w.__qvIds instanceof WeakMap ? w.__qvIds : (w.__qvIds = new WeakMap());
  const refs = w.__quorvikRefs && typeof w.__quorvikRefs === 'object' ? w.__quorvikRefs : (w.__quorvikRefs = {});
  return (el) => {
    let n = ids.get(el);
    if (n === undefined) {
      n = (typeof w.__qvNext === 'number' ? w.__qvNext : 0) + 1;
      w.__qvNext = n;
      ids.set(el, n);
    }
    refs[n] = el;
    return n;
  };
})
