/**
 * The icon names a board manifest may give its board, actions and tiles, and the one component
 * that draws them. A name outside the list, or none, draws the caller's default.
 */
import { LayoutDashboard, Sparkles, Zap, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { loadFullIconSet } from '../../brand/brand';

const NAMES =
  'activity arrow-up-down bar-chart bell box bug calendar clock cloud cpu database download external-link eye ' +
  'file-text flask folder gauge git-branch git-pull-request globe hammer hard-drive key layers dashboard link ' +
  'list-checks lock mail monitor package play power refresh-cw rocket rotate-cw scroll-text search send server ' +
  'settings shield smartphone sparkles square terminal test-tube trash upload workflow wrench zap x x-circle check ' +
  'circle-check triangle-alert alert-triangle wallet pin message-square users user home house cog file code ' +
  'file-code list archive filter image video credit-card dollar-sign trending-up trending-down thermometer wifi ' +
  'network timer history save copy pencil plus pause circle-stop stop-circle git-commit git-merge container ' +
  'cloud-upload cloud-download bot brain book book-open clipboard-check inbox webhook flame star heart chart-line ' +
  'line-chart chart-column map map-pin radio hourglass calculator shopping-cart receipt coins signal router plug ' +
  'cable siren megaphone gift tag ticket truck building trash-2 layout-dashboard flask-conical bar-chart-3';

/** Names that share one picture, and names whose picture has another name in the icon set. */
const SAME_AS: Record<string, string> = {
  trash: 'Trash2',
  'trash-2': 'Trash2',
  'triangle-alert': 'TriangleAlert',
  'alert-triangle': 'TriangleAlert',
  'chart-line': 'ChartLine',
  'line-chart': 'ChartLine',
  'bar-chart': 'ChartColumn',
  'chart-column': 'ChartColumn',
  'bar-chart-3': 'ChartColumn',
  dashboard: 'LayoutDashboard',
  'layout-dashboard': 'LayoutDashboard',
  flask: 'FlaskConical',
  'flask-conical': 'FlaskConical',
  home: 'House',
  house: 'House',
  'circle-stop': 'CircleStop',
  'stop-circle': 'CircleStop',
  'x-circle': 'CircleX',
  'circle-check': 'CircleCheck',
  'git-commit': 'GitCommitHorizontal',
};

function pascal(name: string): string {
  return name.replace(/(^|-)([a-z0-9])/g, (_m, _dash, c: string) => c.toUpperCase());
}

/** Icon name of the manifest → the icon set's export name. */
export const BOARD_ICONS: ReadonlyMap<string, string> = new Map(
  NAMES.split(' ').map((name) => [name, SAME_AS[name] ?? pascal(name)]),
);

const QUICK: Record<string, LucideIcon> = { Zap, Sparkles, LayoutDashboard };

export type BoardIconDefault = 'zap' | 'sparkles' | 'dashboard';
const DEFAULTS: Record<BoardIconDefault, LucideIcon> = { zap: Zap, sparkles: Sparkles, dashboard: LayoutDashboard };

/** The export name of a manifest icon, or undefined when the name is not one of `BOARD_ICONS`. */
export function boardIconName(name: string | undefined): string | undefined {
  return name ? BOARD_ICONS.get(name.trim().toLowerCase()) : undefined;
}

export function BoardIcon({
  name,
  fallback,
  size = 14,
  className,
}: {
  name: string | undefined;
  fallback: BoardIconDefault;
  size?: number;
  className?: string;
}) {
  const exported = boardIconName(name);
  const [set, setSet] = useState<Record<string, unknown> | null>(null);
  useEffect(() => {
    if (exported && !QUICK[exported] && !set) void loadFullIconSet().then(setSet);
  }, [exported, set]);
  const own = exported ? (QUICK[exported] ?? (set?.[exported] as LucideIcon | undefined)) : undefined;
  const Icon = own ?? DEFAULTS[fallback];
  return <Icon size={size} aria-hidden className={className} data-icon={own ? name : fallback} />;
}
