/**
 * Fade-in of streamed text: every block remembers the text lengths it had at earlier renders and
 * cuts its text at those marks, so only the piece that arrived since the last render is a new
 * element and runs the animation.
 */
import type { Element, ElementContent, Root, Text } from 'hast';

export interface FadeState {
  id: string;
  /** Per block (or part of a block), the text lengths it had at earlier renders. */
  marks: Map<number | string, number[]>;
}

const registry = new Map<string, FadeState>();
let counter = 0;

/** The name of the fade's keyframes (view.css). */
export const FADE_ANIMATION = 'sd-fade-in';
export const FADE_CLASS = 'sd-fade';

let cleanupInstalled = false;

/**
 * Takes the fade's class off a piece once its fade has run. A finished animation still costs
 * the engine something on every frame for as long as its element keeps the animation, and a
 * long answer keeps thousands of pieces; without the class the piece looks the same. The
 * class is the renderer's own prop, which it writes only when the prop changes, so a later
 * render of the same piece leaves it off; a piece rendered anew fades as before.
 */
function installFadeCleanup(): void {
  if (cleanupInstalled || typeof document === 'undefined') return;
  cleanupInstalled = true;
  document.addEventListener(
    'animationend',
    (event) => {
      const piece = event.target;
      if ((event as AnimationEvent).animationName !== FADE_ANIMATION || !(piece instanceof Element)) return;
      piece.classList.remove(FADE_CLASS);
    },
    { capture: true, passive: true },
  );
}

export function createFadeState(): FadeState {
  installFadeCleanup();
  counter += 1;
  return { id: `fade-${counter}`, marks: new Map() };
}

export function registerFadeState(state: FadeState): () => void {
  registry.set(state.id, state);
  return () => {
    registry.delete(state.id);
  };
}

const SKIP_TAGS = new Set(['pre', 'code', 'svg', 'math', 'script', 'style']);

function isTexElement(node: Element): boolean {
  const cls: unknown = node.properties?.className;
  const list: string[] = Array.isArray(cls) ? cls.map(String) : typeof cls === 'string' ? cls.split(/\s+/) : [];
  return list.some((c) => c.startsWith('katex'));
}

function textLength(node: Root | Element): number {
  let total = 0;
  for (const child of node.children) {
    if (child.type === 'text') total += child.value.length;
    else if (child.type === 'element') total += textLength(child);
  }
  return total;
}

/** Updates and answers the marks of one block for its current length. */
export function updateMarks(state: FadeState, block: number | string, length: number): number[] {
  let marks = state.marks.get(block) ?? [];
  if (marks.length && marks[marks.length - 1]! > length) marks = marks.filter((m) => m < length);
  if (length > 0 && (marks.length === 0 || length > marks[marks.length - 1]!)) marks = [...marks, length];
  state.marks.set(block, marks);
  return marks;
}

function fadeSpan(value: string): Element {
  return {
    type: 'element',
    tagName: 'span',
    properties: { className: [FADE_CLASS] },
    children: [{ type: 'text', value }],
  };
}

export function applyFade(tree: Root, marks: number[]): void {
  let offset = 0;
  const walk = (node: Root | Element, skip: boolean) => {
    const next: (ElementContent | Root['children'][number])[] = [];
    for (const child of node.children) {
      if (child.type === 'element') {
        const inner = skip || SKIP_TAGS.has(child.tagName) || isTexElement(child);
        walk(child, inner);
        next.push(child);
        continue;
      }
      if (child.type !== 'text') {
        next.push(child);
        continue;
      }
      const text = child as Text;
      const start = offset;
      offset += text.value.length;
      if (skip || !text.value.trim()) {
        next.push(text);
        continue;
      }
      const cuts = [0, ...marks.filter((m) => m > start && m < offset).map((m) => m - start), text.value.length];
      for (let i = 0; i + 1 < cuts.length; i += 1) {
        const piece = text.value.slice(cuts[i], cuts[i + 1]);
        if (piece) next.push(fadeSpan(piece));
      }
    }
    node.children = next as typeof node.children;
  };
  walk(tree, false);
}

/** The rehype step of one block. */
export function rehypeFade(options: { stateId: string; index: number | string }) {
  return (tree: Root) => {
    const state = registry.get(options.stateId);
    if (!state) return;
    const marks = updateMarks(state, options.index, textLength(tree));
    applyFade(tree, marks);
  };
}
