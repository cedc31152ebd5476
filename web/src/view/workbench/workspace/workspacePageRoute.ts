/**
 * The phone's workspace page as route state ("panel" = "workspace"). The toolbar button opens it
 * and the page itself closes it, two different components; which of them pushed the history
 * entry is therefore remembered here, so closing goes back exactly when opening pushed.
 */
import { useEffect } from 'react';
import { useNavigate, useRouter, useSearch } from '@tanstack/react-router';
import { phonePanelOf, withoutPhonePanel, withPhonePanel } from '../sidePane/phonePanelRoute';

type Search = Record<string, unknown>;

let pushed = false;

export interface WorkspacePageRoute {
  open: boolean;
  openPage(): void;
  close(): void;
}

export function useWorkspacePageRoute(): WorkspacePageRoute {
  const search = useSearch({ strict: false }) as Search;
  const navigate = useNavigate();
  const router = useRouter();
  const open = phonePanelOf(search) === 'workspace';
  useEffect(() => {
    // Closed some other way (the system back button, a link): nothing of ours is on the stack.
    if (!open) pushed = false;
  }, [open]);
  return {
    open,
    openPage: () => {
      if (open) return;
      pushed = true;
      void navigate({ to: '.', search: (prev: Search) => withPhonePanel(prev, 'workspace') } as never);
    },
    close: () => {
      if (!open) return;
      if (pushed) {
        pushed = false;
        router.history.back();
        return;
      }
      void navigate({ to: '.', search: (prev: Search) => withoutPhonePanel(prev), replace: true } as never);
    },
  };
}
