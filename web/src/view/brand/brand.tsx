/** The application mark, the brand glyph, agent icon tiles and the tone palette. */
import '../view.css';
import {
  BookOpen,
  Bot,
  Briefcase,
  Calculator,
  Camera,
  Code2,
  FlaskConical,
  Globe,
  GraduationCap,
  HeartPulse,
  Languages,
  Lightbulb,
  LineChart,
  MessageSquare,
  Music,
  Palette,
  PenLine,
  Plane,
  Rocket,
  Scale,
  Search,
  Shield,
  Sparkles,
  UtensilsCrossed,
  Wrench,
} from 'lucide-react';
import { useEffect, useState, type ComponentType } from 'react';

export const TONES = ['brand', 'search', 'read', 'think', 'info', 'ok', 'warn', 'neutral'] as const;
export type Tone = (typeof TONES)[number];

export const TONE_TILE: Record<Tone, string> = {
  brand: 'bg-brand-dim text-brand',
  search: 'bg-agent-search-dim text-agent-search',
  read: 'bg-agent-read-dim text-agent-read',
  think: 'bg-agent-think-dim text-agent-think',
  info: 'bg-info-dim text-info',
  ok: 'bg-ok-dim text-ok',
  warn: 'bg-warn-dim text-warn',
  neutral: 'bg-surface-3 text-content-2',
};

/** Deterministic, never neutral. */
export function toneForName(text: string): Tone {
  let h = 0;
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return TONES[Math.abs(h) % 7]!;
}

type IconComponent = ComponentType<{ size?: number; strokeWidth?: number; 'aria-hidden'?: boolean }>;

export const QUICK_ICONS: Record<string, IconComponent> = {
  Bot,
  Sparkles,
  Globe,
  Languages,
  Code2,
  BookOpen,
  PenLine,
  Search,
  Lightbulb,
  GraduationCap,
  Briefcase,
  LineChart,
  Calculator,
  FlaskConical,
  Palette,
  Music,
  Camera,
  Plane,
  UtensilsCrossed,
  HeartPulse,
  Scale,
  Wrench,
  Shield,
  Rocket,
  MessageSquare,
};

// The whole icon set is a chunk of its own, loaded once for the first tile that needs it.
let fullSet: Record<string, IconComponent> | null = null;
let fullLoad: Promise<Record<string, IconComponent>> | null = null;
export function loadFullIconSet(): Promise<Record<string, IconComponent>> {
  fullLoad ??= import('lucide-react').then((set) => (fullSet = set as unknown as Record<string, IconComponent>));
  return fullLoad;
}

export function AgentIcon({
  icon,
  color,
  size = 40,
  className,
}: {
  icon: string;
  color?: Tone | string;
  size?: number;
  className?: string;
}) {
  const isName = /^[A-Za-z][A-Za-z0-9]*$/.test(icon);
  const [set, setSet] = useState(fullSet);
  useEffect(() => {
    if (isName && !QUICK_ICONS[icon] && !set) void loadFullIconSet().then(setSet);
  }, [icon, isName, set]);
  const tone: Tone = (TONES as readonly string[]).includes(color ?? '') ? (color as Tone) : 'neutral';
  const iconSize = Math.round(size * 0.55);
  const Icon = isName ? (QUICK_ICONS[icon] ?? (set ? (set[icon] ?? Bot) : null)) : null;
  return (
    <span
      aria-hidden
      className={`qv-agent-icon ${TONE_TILE[tone]} ${className ?? ''}`}
      data-tone={tone}
      style={{
        width: size,
        height: size,
        borderRadius: size >= 36 ? 12 : 8,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      {isName ? (
        Icon ? (
          <Icon size={iconSize} strokeWidth={iconSize <= 20 ? 1.75 : 2} aria-hidden />
        ) : null
      ) : (
        <span style={{ fontSize: size * 0.55 }}>{icon}</span>
      )}
    </span>
  );
}

const STAR = 'M12 1c.6 6.2 4.8 10.4 11 11-6.2.6-10.4 4.8-11 11-.6-6.2-4.8-10.4-11-11C7.2 11.4 11.4 7.2 12 1Z';

export function BrandGlyph({ size = 28, className }: { size?: number; className?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="currentColor"
      aria-hidden
      className={className}
      data-testid="brand-glyph"
    >
      <path d={STAR} />
    </svg>
  );
}
