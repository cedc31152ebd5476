/** The chrome of the full pages: stage, header, section heading and tabs, panels and empty states. */
import type { ReactNode } from 'react';
import { useT } from '../ui/useT';

export const PAGE_WIDTHS = { compact: 880, standard: 1120, wide: 1480 } as const;

export function PageStage({
  children,
  width = 'standard',
  className,
  contentClassName,
}: {
  children: ReactNode;
  width?: keyof typeof PAGE_WIDTHS;
  className?: string;
  contentClassName?: string;
}) {
  return (
    <div className={`min-h-0 flex-1 overflow-y-auto ${className ?? ''}`} data-width={width}>
      <div className={`mx-auto w-full px-6 py-6 ${contentClassName ?? ''}`} style={{ maxWidth: PAGE_WIDTHS[width] }}>
        {children}
      </div>
    </div>
  );
}

export function PageHeader({
  icon,
  title,
  description,
  actions,
  meta,
}: {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  meta?: ReactNode;
}) {
  return (
    <header className="mb-6 flex items-start gap-3">
      {icon && <span className="qv-chip flex size-10 shrink-0 items-center justify-center rounded-xl">{icon}</span>}
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <h1 className="text-xl font-semibold">{title}</h1>
          {meta}
        </div>
        {description && <p className="mt-1 text-sm text-[var(--qv-muted)]">{description}</p>}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </header>
  );
}

export function SectionHeading({
  title,
  count,
  description,
  actions,
}: {
  title: ReactNode;
  count?: number;
  description?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <div className="mb-2 flex items-end gap-2">
      <div className="min-w-0 flex-1">
        <h2 className="flex items-center gap-2 text-base font-semibold">
          {title}
          {count !== undefined && <span className="qv-chip rounded-full px-2 text-xs font-normal">{count}</span>}
        </h2>
        {description && <p className="text-xs text-[var(--qv-muted)]">{description}</p>}
      </div>
      {actions}
    </div>
  );
}

export function SectionTabs<T extends string>({
  value,
  onChange,
  sections,
}: {
  value: T;
  onChange: (id: T) => void;
  sections: { id: T; label: ReactNode; count?: number }[];
}) {
  const { t } = useT();
  return (
    <div
      role="tablist"
      aria-label={t('shell:scaffold.sections')}
      className="sticky top-0 z-10 mb-4 grid border-b border-[var(--qv-border)] bg-[var(--qv-bg)]"
      style={{ gridTemplateColumns: 'repeat(auto-fit, minmax(96px, 1fr))' }}
    >
      {sections.map((section) => {
        const selected = section.id === value;
        return (
          <button
            key={section.id}
            type="button"
            role="tab"
            aria-selected={selected}
            className={`-mb-px border-b-2 px-3 py-2 text-sm ${selected ? 'border-[var(--qv-brand)] font-medium' : 'border-transparent text-[var(--qv-muted)]'}`}
            onClick={() => onChange(section.id)}
          >
            {section.label}
            {section.count !== undefined && (
              <span className={`ml-1 text-xs ${selected ? 'text-[var(--qv-brand)]' : ''}`}>{section.count}</span>
            )}
          </button>
        );
      })}
    </div>
  );
}

export function EmptyState({
  icon,
  title,
  description,
  action,
  compact,
}: {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  compact?: boolean;
}) {
  return (
    <div
      className={`flex flex-col items-center gap-2 rounded-xl border border-dashed border-[var(--qv-border)] text-center ${compact ? 'p-4' : 'p-10'}`}
    >
      {icon && <span className="qv-chip flex size-10 items-center justify-center rounded-xl">{icon}</span>}
      <div className="font-medium">{title}</div>
      {description && <p className="max-w-md text-sm text-[var(--qv-muted)]">{description}</p>}
      {action}
    </div>
  );
}
