// The chart wrapper islands import as `@/components/ui/chart`: series colours from a config, a
// responsive container, and tooltip and legend contents in the kit's style.
import * as React from 'react';
import * as Recharts from 'recharts';
import { cn } from '../utils';

export type ChartConfig = Record<string, { label?: React.ReactNode; icon?: React.ComponentType; color?: string }>;

const ChartContext = React.createContext<{ config: ChartConfig } | null>(null);

function useChart(): { config: ChartConfig } {
  return React.useContext(ChartContext) ?? { config: {} };
}

export function ChartStyle({ id, config }: { id: string; config: ChartConfig }) {
  const rows = Object.entries(config)
    .filter(([, c]) => c.color)
    .map(([key, c]) => `  --color-${key}: ${c.color};`);
  if (rows.length === 0) return null;
  return <style>{`[data-chart=${id}] {\n${rows.join('\n')}\n}`}</style>;
}

export function ChartContainer({
  id,
  className,
  children,
  config,
  ...props
}: React.ComponentProps<'div'> & {
  config: ChartConfig;
  children: React.ComponentProps<typeof Recharts.ResponsiveContainer>['children'];
}) {
  const unique = React.useId();
  const chartId = `chart-${id ?? unique.replace(/:/g, '')}`;
  return (
    <ChartContext.Provider value={{ config }}>
      <div
        data-slot="chart"
        data-chart={chartId}
        className={cn(
          "flex aspect-video justify-center text-xs [&_.recharts-cartesian-axis-tick_text]:fill-muted-foreground [&_.recharts-cartesian-grid_line[stroke='#ccc']]:stroke-border/50 [&_.recharts-layer]:outline-hidden [&_.recharts-surface]:outline-hidden",
          className,
        )}
        {...props}
      >
        <ChartStyle id={chartId} config={config} />
        <Recharts.ResponsiveContainer>{children}</Recharts.ResponsiveContainer>
      </div>
    </ChartContext.Provider>
  );
}

export const ChartTooltip = Recharts.Tooltip;
export const ChartLegend = Recharts.Legend;

interface Entry {
  dataKey?: string | number;
  name?: string | number;
  value?: unknown;
  color?: string;
  payload?: { fill?: string };
}

function labelOf(config: ChartConfig, item: Entry): React.ReactNode {
  const key = String(item.dataKey ?? item.name ?? 'value');
  return config[key]?.label ?? item.name ?? key;
}

export function ChartTooltipContent({
  active,
  payload,
  label,
  className,
  hideLabel = false,
}: {
  active?: boolean;
  payload?: Entry[];
  label?: React.ReactNode;
  className?: string;
  hideLabel?: boolean;
}) {
  const { config } = useChart();
  if (!active || !payload?.length) return null;
  return (
    <div
      className={cn(
        'grid min-w-[8rem] items-start gap-1.5 rounded-lg border border-border/50 bg-background px-2.5 py-1.5 text-xs shadow-xl',
        className,
      )}
    >
      {!hideLabel && label !== undefined && <div className="font-medium">{label}</div>}
      <div className="grid gap-1.5">
        {payload.map((item, i) => (
          <div key={i} className="flex w-full items-center gap-2">
            <div className="size-2.5 shrink-0 rounded-[2px]" style={{ background: item.color ?? item.payload?.fill }} />
            <span className="text-muted-foreground">{labelOf(config, item)}</span>
            <span className="ml-auto font-mono font-medium text-foreground tabular-nums">
              {typeof item.value === 'number' ? item.value.toLocaleString() : String(item.value ?? '')}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}

export function ChartLegendContent({ payload, className }: { payload?: Entry[]; className?: string }) {
  const { config } = useChart();
  if (!payload?.length) return null;
  return (
    <div className={cn('flex items-center justify-center gap-4 pt-3', className)}>
      {payload.map((item, i) => (
        <div key={i} className="flex items-center gap-1.5">
          <div className="size-2 shrink-0 rounded-[2px]" style={{ background: item.color }} />
          {labelOf(config, item)}
        </div>
      ))}
    </div>
  );
}
