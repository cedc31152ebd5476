/**
 * The phone's overlay pages as route state: the search parameter "panel" names the page (with
 * its subject in a second parameter for some of them), so the system back button and history
 * close them like any other page.
 */
import { useRef } from 'react';
import { useNavigate, useRouter, useSearch } from '@tanstack/react-router';

export const PHONE_PANELS = ['workspace', 'changes', 'terminal', 'fileview', 'visual', 'browser', 'board'] as const;
export type PhonePanel = (typeof PHONE_PANELS)[number];

/** The second parameter a page keeps its subject in: the changes page's file, the terminal's run. */
const SUBJECT_KEY: Partial<Record<PhonePanel, string>> = { changes: 'file', terminal: 'terminal' };

type Search = Record<string, unknown>;

/** The page the search names, or null for none or an unknown name. */
export function phonePanelOf(search: Search): PhonePanel | null {
  const panel = search.panel;
  return typeof panel === 'string' && (PHONE_PANELS as readonly string[]).includes(panel)
    ? (panel as PhonePanel)
    : null;
}

/** The subject the search names for `panel` while that page is open; undefined otherwise or when empty. */
export function phonePanelSubject(search: Search, panel: PhonePanel): string | undefined {
  const key = SUBJECT_KEY[panel];
  if (!key || phonePanelOf(search) !== panel) return undefined;
  const value = search[key];
  return typeof value === 'string' && value ? value : undefined;
}

/** The search without any page: "panel" and every page's subject parameter. */
export function withoutPhonePanel(search: Search): Search {
  const rest: Search = { ...search };
  delete rest.panel;
  for (const key of Object.values(SUBJECT_KEY)) delete rest[key];
  return rest;
}

/** The search with `panel` open on `subject` (another open page is replaced). */
export function withPhonePanel(search: Search, panel: PhonePanel, subject?: string): Search {
  const key = SUBJECT_KEY[panel];
  return { ...withoutPhonePanel(search), panel, ...(key && subject ? { [key]: subject } : {}) };
}

export interface PhonePanelRoute {
  /** Whether the search names this page. */
  open: boolean;
  /** The page's subject parameter while open. */
  subject: string | undefined;
  /** Pushes a history entry, or replaces the search when this page is already open. */
  openPage: (subject?: string) => void;
  /** Goes back when this page pushed its entry, else drops the page from the search in place. */
  close: () => void;
}

export function usePhonePanelRoute(panel: PhonePanel): PhonePanelRoute {
  const search = useSearch({ strict: false }) as Search;
  const navigate = useNavigate();
  const router = useRouter();
  const pushed = useRef(false);
  const open = phonePanelOf(search) === panel;
  const openRef = useRef(open);
  openRef.current = open;

  const actions = useRef({
    openPage: (subject?: string) => {
      const already = openRef.current;
      void navigate({
        to: '.',
        search: (prev: Search) => withPhonePanel(prev, panel, subject),
        replace: already,
      } as never);
      if (!already) pushed.current = true;
    },
    close: () => {
      if (pushed.current) {
        pushed.current = false;
        router.history.back();
        return;
      }
      void navigate({ to: '.', search: (prev: Search) => withoutPhonePanel(prev), replace: true } as never);
    },
  });
  return {
    open,
    subject: phonePanelSubject(search, panel),
    openPage: actions.current.openPage,
    close: actions.current.close,
  };
}
