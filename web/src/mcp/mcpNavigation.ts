/**
 * Navigation inside the MCP page: going back to a view uses the browser's
 * own back step when the previous history entry is that view, so Back and
 * the page's own back buttons agree; otherwise the current entry is replaced.
 * On a phone, view changes slide in the direction of the view depth.
 */
import { useNavigate, useRouter, useRouterState } from '@tanstack/react-router';
import { useCallback, useRef } from 'react';

export interface McpSearch {
  server?: string;
  edit?: string;
}

/** Keeps only non-empty text values. */
export function validateMcpSearch(search: Record<string, unknown>): McpSearch {
  return {
    ...(typeof search.server === 'string' && search.server ? { server: search.server } : {}),
    ...(typeof search.edit === 'string' && search.edit ? { edit: search.edit } : {}),
  };
}

/** One key per view the page can show, independent of parameter order. */
export function viewKey(search: McpSearch): string {
  return JSON.stringify([search.server ?? null, search.edit ?? null]);
}

/** How to reach `target` from history entry `index`, given the views seen at each entry. */
export function backStep(seen: ReadonlyMap<number, string>, index: number, target: McpSearch): 'back' | 'replace' {
  return index > 0 && seen.get(index - 1) === viewKey(target) ? 'back' : 'replace';
}

/** List 0, detail 1, editor 1, or 2 when it was opened from a detail. */
export function viewDepth(search: McpSearch): number {
  if (search.edit) return search.server ? 2 : 1;
  return search.server ? 1 : 0;
}

/** The slide for a change of view: forward into deeper views, back out of them. */
export function slideOf(from: number, to: number): 'forward' | 'back' | null {
  return to > from ? 'forward' : to < from ? 'back' : null;
}

export function useMcpNavigation(search: McpSearch) {
  const navigate = useNavigate();
  const router = useRouter();
  const index =
    useRouterState({ select: (s) => (s.location.state as { __TSR_index?: number } | undefined)?.__TSR_index }) ?? 0;
  const seen = useRef(new Map<number, string>());
  seen.current.set(index, viewKey(search));
  // Entries past the current one belong to views left behind by a back step.
  for (const i of seen.current.keys()) if (i > index) seen.current.delete(i);

  const go = useCallback(
    (next: McpSearch, replace = false) => void navigate({ to: '/mcp', search: next, replace }),
    [navigate],
  );
  const backTo = useCallback(
    (target: McpSearch) => {
      if (backStep(seen.current, index, target) === 'back') router.history.back();
      else go(target, true);
    },
    [go, index, router],
  );

  const depth = viewDepth(search);
  const last = useRef(depth);
  const slide = useRef<'forward' | 'back' | null>(null);
  if (last.current !== depth) {
    slide.current = slideOf(last.current, depth);
    last.current = depth;
  }
  return { go, backTo, slide: slide.current, depth };
}
