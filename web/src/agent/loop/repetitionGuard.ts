/** Stops a stream that keeps repeating the same passage. */

export interface RepetitionHit {
  period: number;
  span: number;
  repeats: number;
  sample: string;
  ignoreDigits: boolean;
}

const RULES = [
  { repeats: 20, span: 3000, period: 1, digits: false },
  { repeats: 5, span: 6000, period: 256, digits: false },
  { repeats: 60, span: 6000, period: 1, digits: true },
];

function findRepeatingTail(text: string): { period: number; span: number } | undefined {
  if (text.length < 96) return undefined;
  const tail = text.slice(-48);
  const previous = text.lastIndexOf(tail, text.length - 49);
  if (previous < 0) return undefined;
  const period = text.length - 48 - previous;
  let start = text.length - period;
  while (start > 0 && text[start - 1] === text[start - 1 + period]) start -= 1;
  return { period, span: text.length - start };
}

export class RepetitionGuard {
  private window = '';
  private sinceCheck = 0;
  private fences = 0;
  private hit: RepetitionHit | undefined;

  push(text: string): RepetitionHit | undefined {
    if (this.hit) return undefined;
    this.window += text;
    this.fences += (text.match(/```/g) ?? []).length;
    if (this.window.length > 32768) this.window = this.window.slice(-16384);
    this.sinceCheck += text.length;
    if (this.sinceCheck < 1024) return undefined;
    this.sinceCheck = 0;
    if (this.window.length < 3000) return undefined;
    const factor = this.fences % 2 === 1 ? 4 : 1;
    for (const rule of RULES) {
      const subject = rule.digits ? this.window.replace(/\d/g, '0') : this.window;
      const found = findRepeatingTail(subject);
      if (!found || found.period < rule.period) continue;
      const repeats = Math.floor(found.span / found.period);
      if (repeats >= rule.repeats * factor && found.span >= rule.span * factor) {
        this.hit = {
          period: found.period,
          span: found.span,
          repeats,
          sample: this.window.slice(-found.period).slice(0, 80),
          ignoreDigits: rule.digits,
        };
        return this.hit;
      }
    }
    return undefined;
  }
}

export function trimRepetition(text: string, hit: RepetitionHit): string {
  if (text.length < hit.span || hit.span <= 2 * hit.period) return text;
  const start = text.length - hit.span;
  const run = text.slice(start);
  for (let i = hit.period; i < run.length; i += 1) if (run[i] !== run[i - hit.period]) return text;
  return text.slice(0, start + 2 * hit.period);
}

export function diagnoseRepetition(
  hit: RepetitionHit,
  options: { transport: string; toolsCalled: number; stream: 'text' | 'reasoning' },
) {
  const sample = hit.sample.replace(/\s+/g, ' ').slice(0, 40);
  const note = `format=${options.transport} · repeating ${options.stream}: a ${hit.period}-char snippet ${hit.repeats} times in a row ("${sample}"), stopped`;
  const message =
    options.toolsCalled > 0
      ? `The model got stuck repeating itself (the same passage over and over), so it was stopped automatically before it used up more credits. The results of the ${options.toolsCalled} completed tool calls are kept; press Continue to let it carry on. If it keeps happening, try another model or start a new chat.`
      : 'The model got stuck repeating itself (the same passage over and over), so it was stopped automatically before it used up more credits. Press Continue to let it carry on; if it keeps happening, try another model or start a new chat.';
  return { verdict: 'repetition' as const, note, message };
}
