/**
 * The tag filter strip of the session panel: one tinted chip per tag in use, scrolling sideways
 * (the wheel too) instead of wrapping, with scroll buttons while it overflows, a menu per chip, and
 * the clear and manage buttons after it.
 */
import { ChevronLeft, ChevronRight, Settings2 } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type WheelEvent } from 'react';
import './tags.css';
import type { ConversationTag } from '../../core/conversations/types';
import { ContextMenu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';
import { tagToneClass } from './TagManagerDialog';

export interface TagFilterBarProps {
  tags: readonly ConversationTag[];
  counts: Map<string, number>;
  active: readonly string[];
  onToggle: (id: string) => void;
  onClear: () => void;
  onManage: () => void;
  phone?: boolean;
}

export type TagOverflow = 'both' | 'left' | 'right' | 'none';

/** Which sides of a strip hold content beyond its edges, with 1 px of tolerance. */
export function overflowOf(scrollLeft: number, clientWidth: number, scrollWidth: number): TagOverflow {
  const left = scrollLeft > 1;
  const right = scrollLeft + clientWidth < scrollWidth - 1;
  return left && right ? 'both' : left ? 'left' : right ? 'right' : 'none';
}

/**
 * How far a vertical wheel moves the strip sideways: the vertical delta in pixels (lines count 16,
 * pages the strip's width), clamped to the ends; 0 lets the event pass on.
 */
export function wheelShift(
  event: { deltaX: number; deltaY: number; deltaMode: number },
  strip: { scrollLeft: number; clientWidth: number; scrollWidth: number },
): number {
  if (Math.abs(event.deltaX) >= Math.abs(event.deltaY)) return 0;
  const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? strip.clientWidth : 1;
  const max = Math.max(0, strip.scrollWidth - strip.clientWidth);
  const target = Math.min(max, Math.max(0, strip.scrollLeft + event.deltaY * unit));
  return target - strip.scrollLeft;
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

const EDGE_MARGIN = 8;

/** The button at one end of the strip; it is disabled while nothing lies beyond that end. */
function ScrollButton({
  side,
  overflow,
  onScroll,
}: {
  side: 'left' | 'right';
  overflow: TagOverflow;
  onScroll: (direction: -1 | 1) => void;
}) {
  const { t } = useT();
  const label = t(side === 'left' ? 'shell:tags.scrollLeft' : 'shell:tags.scrollRight');
  const Icon = side === 'left' ? ChevronLeft : ChevronRight;
  return (
    <button
      type="button"
      className="qv-icon-btn shrink-0"
      data-testid={`tag-scroll-${side}`}
      aria-label={label}
      title={label}
      disabled={overflow === (side === 'left' ? 'right' : 'left')}
      onClick={() => onScroll(side === 'left' ? -1 : 1)}
    >
      <Icon size={14} aria-hidden />
    </button>
  );
}

export function TagFilterBar({ tags, counts, active, onToggle, onClear, onManage, phone = false }: TagFilterBarProps) {
  const { t } = useT();
  const strip = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState<TagOverflow>('none');
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const measure = useCallback(() => {
    const el = strip.current;
    if (el) setOverflow(overflowOf(el.scrollLeft, el.clientWidth, el.scrollWidth));
  }, []);
  useLayoutEffect(measure, [measure, tags, counts]);
  useEffect(() => {
    const el = strip.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);

  // A chip that has just become active is scrolled into view.
  const previous = useRef<readonly string[]>(active);
  useEffect(() => {
    const added = active.filter((id) => !previous.current.includes(id));
    previous.current = active;
    const el = strip.current;
    const last = added.at(-1);
    if (!el || !last) return;
    const chip = [...el.querySelectorAll<HTMLElement>('[data-tag-id]')].find((c) => c.dataset.tagId === last);
    if (!chip) return;
    const left = chip.offsetLeft - el.offsetLeft;
    const right = left + chip.offsetWidth;
    if (left - EDGE_MARGIN < el.scrollLeft) el.scrollLeft = Math.max(0, left - EDGE_MARGIN);
    else if (right + EDGE_MARGIN > el.scrollLeft + el.clientWidth) el.scrollLeft = right + EDGE_MARGIN - el.clientWidth;
    measure();
  }, [active, measure]);

  if (tags.length === 0) return null;

  const onWheel = (event: WheelEvent<HTMLDivElement>) => {
    const el = event.currentTarget;
    const shift = wheelShift(event, el);
    if (shift === 0) return;
    event.preventDefault();
    el.scrollLeft += shift;
    measure();
  };
  const scrollBy = (direction: -1 | 1) => {
    const el = strip.current;
    if (!el) return;
    const by = Math.max(1, Math.round(el.clientWidth * 0.7)) * direction;
    if (typeof el.scrollBy === 'function')
      el.scrollBy({ left: by, behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
    else el.scrollLeft += by;
  };
  const entries = (id: string): MenuEntry[] => {
    const on = active.includes(id);
    return [
      { label: t(on ? 'shell:tags.clearThis' : 'shell:tags.onlyThis'), onSelect: () => onToggle(id) },
      { label: t('shell:tags.clearAll'), onSelect: onClear, disabled: active.length === 0 },
      { kind: 'separator' },
      { label: t('shell:tags.manageMenu'), onSelect: onManage },
    ];
  };
  const scrolls = !phone && overflow !== 'none';
  return (
    <div className="flex min-w-0 items-center gap-1 px-2 pb-1" data-testid="panel-tag-bar">
      {scrolls && <ScrollButton side="left" overflow={overflow} onScroll={scrollBy} />}
      <div
        ref={strip}
        className="tag-filter-scroll flex min-w-0 flex-1 gap-1 overflow-x-auto whitespace-nowrap"
        data-testid="tag-filter-scroll"
        data-overflow={overflow}
        onScroll={measure}
        onWheel={onWheel}
      >
        {phone && (
          <button
            type="button"
            aria-pressed={active.length === 0}
            data-testid="tag-chip-all"
            className="qv-chip shrink-0 rounded-full px-2 py-0.5 text-xs"
            onClick={onClear}
          >
            {t('shell:tags.all')}
          </button>
        )}
        {tags.map((tag) => {
          const on = active.includes(tag.id);
          const count = counts.get(tag.id) ?? 0;
          return (
            <button
              key={tag.id}
              type="button"
              aria-pressed={on}
              data-testid={`tag-chip-${tag.id}`}
              data-tag-id={tag.id}
              title={t('shell:tags.only', { name: tag.name, count })}
              className={`${tagToneClass(tag)} tag-filter-chip shrink-0 rounded-full border px-2 py-0.5 text-xs`}
              onClick={() => onToggle(tag.id)}
              onContextMenu={(event) => {
                event.preventDefault();
                event.stopPropagation();
                setMenu({ id: tag.id, x: event.clientX, y: event.clientY });
              }}
            >
              {tag.name}
              {count > 0 && <span className="ml-1 tabular-nums opacity-80">{count}</span>}
            </button>
          );
        })}
      </div>
      {scrolls && <ScrollButton side="right" overflow={overflow} onScroll={scrollBy} />}
      {!phone && active.length > 0 && (
        <button
          type="button"
          className="qv-chip shrink-0 rounded-full px-2 py-0.5 text-xs"
          data-testid="tag-clear-filter"
          onClick={onClear}
        >
          {t('shell:panel.clearTags')}
        </button>
      )}
      {!phone && (
        <button
          type="button"
          className="qv-icon-btn shrink-0 text-xs"
          data-testid="tag-manage-open"
          aria-label={t('shell:tags.manage')}
          title={t('shell:tags.manage')}
          onClick={onManage}
        >
          <Settings2 size={14} aria-hidden />
        </button>
      )}
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          label={t('shell:tags.actions', { name: tags.find((tag) => tag.id === menu.id)?.name ?? '' })}
          testId={`tag-chip-menu-${menu.id}`}
          entries={entries(menu.id)}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
