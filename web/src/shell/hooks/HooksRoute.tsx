/** The Hooks page under its route: `tab`, `hook` and `edit` live in the address. */
import { useNavigate, useSearch } from '@tanstack/react-router';
import { useCallback } from 'react';
import type { HooksSearch } from './hookEditorModel';
import { HooksPage } from './HooksPage';

export function HooksRoute() {
  const search = useSearch({ strict: false }) as HooksSearch;
  const navigate = useNavigate();
  const onSearch = useCallback(
    (next: HooksSearch, replace: boolean) => void navigate({ to: '/hooks', search: next as never, replace }),
    [navigate],
  );
  // On a phone the page is opened from the skills area.
  const onBack = useCallback(() => void navigate({ to: '/skills' }), [navigate]);
  return <HooksPage search={search} onSearch={onSearch} onBack={onBack} />;
}
