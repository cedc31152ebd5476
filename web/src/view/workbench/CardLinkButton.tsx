/** A link button inside a tool card's head or body: it acts without toggling the card. */
import type { KeyboardEvent, MouseEvent } from 'react';

export function CardLinkButton({ testId, label, onActivate }: { testId: string; label: string; onActivate(): void }) {
  const activate = (event: MouseEvent | KeyboardEvent) => {
    // the card's head toggles on click, Enter and Space: this button must not
    event.stopPropagation();
    event.preventDefault();
    onActivate();
  };
  return (
    <button
      type="button"
      className="qv-link-button"
      data-testid={testId}
      onClick={activate}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') activate(event);
      }}
    >
      {label}
    </button>
  );
}
