import { describe, expect, it } from 'vitest';
import QRCode from 'qrcode';
import { buildPosterSpec, type PosterSpec, type TranscriptBody } from '../../preview/share/posterSpec';
import { conversationSource, skillSource } from '../../preview/share/shareSources';
import {
  clipCodeLines,
  drawPoster,
  fnv1a,
  layoutPoster,
  logoModules,
  mulberry32,
  posterPng,
  posterTheme,
  qrMatrix,
  renderPoster,
  type PosterCanvas,
  type PosterContext,
} from './posterRenderer';

interface Call {
  op: string;
  args: unknown[];
  font: string;
  fillStyle: unknown;
  alpha: number;
}

/** A 2D context that records what is drawn; text is measured as size × 0.5 per character. */
class RecordingContext {
  calls: Call[] = [];
  font = '10px sans-serif';
  fillStyle: unknown = '#000';
  strokeStyle: unknown = '#000';
  lineWidth = 1;
  globalAlpha = 1;
  textAlign = 'left';
  textBaseline = 'alphabetic';
  shadowColor = '';
  shadowBlur = 0;
  shadowOffsetY = 0;
  private stack: number[] = [];

  measureText(text: string) {
    const size = Number(/(\d+(?:\.\d+)?)px/.exec(this.font)?.[1] ?? 10);
    return { width: Array.from(text).length * size * 0.5 };
  }
  private record(op: string, args: unknown[]) {
    this.calls.push({ op, args, font: this.font, fillStyle: this.fillStyle, alpha: this.globalAlpha });
  }
  save() {
    this.stack.push(this.globalAlpha);
  }
  restore() {
    this.globalAlpha = this.stack.pop() ?? 1;
  }
  createLinearGradient(...args: unknown[]) {
    return { kind: 'linear', args, addColorStop: () => undefined };
  }
  createRadialGradient(...args: unknown[]) {
    return { kind: 'radial', args, addColorStop: () => undefined };
  }
  fillText(...args: unknown[]) {
    this.record('fillText', args);
  }
  fillRect(...args: unknown[]) {
    this.record('fillRect', args);
  }
  arc(...args: unknown[]) {
    this.record('arc', args);
  }
  drawImage(...args: unknown[]) {
    this.record('drawImage', args);
  }
  arcTo(...args: unknown[]) {
    this.record('arcTo', args);
  }
  scale(...args: unknown[]) {
    this.record('scale', args);
  }
  fill() {
    this.record('fill', []);
  }
  setLineDash(...args: unknown[]) {
    this.record('setLineDash', args);
  }
  translate() {}
  rotate() {}
  beginPath() {}
  closePath() {}
  moveTo(...args: unknown[]) {
    this.record('moveTo', args);
  }
  lineTo() {}
  ellipse() {}
  bezierCurveTo() {}
  rect() {}
  stroke() {}
  clip() {}

  texts(): string[] {
    return this.calls.filter((c) => c.op === 'fillText').map((c) => c.args[0] as string);
  }
}

const ctxOf = (rec: RecordingContext) => rec as unknown as PosterContext;

function skillDesign(title: string, extra: Partial<PosterSpec> = {}): PosterSpec {
  const source = skillSource({
    name: 'demo',
    description: 'Does a thing',
    content: '---\nname: demo\n---\n# Demo\nStep one',
  });
  return { ...buildPosterSpec(source, { shareId: 'Abc23456', site: 'https://q.example' }), title, ...extra };
}

function draw(design: PosterSpec, themeId = 'cosmos', mark: CanvasImageSource | null = null) {
  const rec = new RecordingContext();
  const theme = posterTheme(themeId);
  const layout = layoutPoster(ctxOf(rec), theme, design);
  drawPoster(ctxOf(rec), theme, design, layout, { mark });
  return { rec, layout };
}

function transcript(messages: TranscriptBody['messages']): PosterSpec {
  const design = skillDesign('A long talk');
  return {
    ...design,
    kind: 'conversation',
    body: {
      type: 'transcript',
      model: 'm1',
      turnsLabel: '',
      agentLabel: 'Quorvik',
      toolsLabel: 'Tools used',
      messages,
      stats: '',
      closing: (left) => (left ? `${left} more` : 'long reply'),
    },
  };
}

describe('poster layout', () => {
  it.each([
    ['a'.repeat(26), 78],
    ['a'.repeat(27), 66],
    ['中'.repeat(26), 78],
    ['中'.repeat(27), 66],
  ])('a title of %s characters uses size %i', (title, size) => {
    const { rec, layout } = draw(skillDesign(title));
    expect(layout.titleSize).toBe(size);
    expect(layout.titleLineHeight).toBe(Math.round(size * 1.24));
    const drawn = rec.calls.find((c) => c.op === 'fillText' && (c.args[0] as string).startsWith(title.slice(0, 5)));
    expect(drawn?.font).toMatch(new RegExp(`^760 ${size}px `));
  });

  it.each([
    ['a skill', undefined],
    ['a one-line quote', { type: 'invite', quote: 'Hi', perks: [] } as PosterSpec['body']],
  ])('a short poster (%s) is 1,440 px high and its content moves down by at most 120 px', (_, body) => {
    const design = skillDesign('Short');
    const { layout } = draw(body ? { ...design, body } : design);
    expect(layout.contentHeight).toBeLessThan(1440);
    expect(layout.height).toBe(1440);
    expect(layout.shift).toBeCloseTo(Math.min((1440 - layout.contentHeight) * 0.35, 120));
    expect(layout.shift).toBeLessThanOrEqual(120);
    expect(layout.titleTop).toBeCloseTo(76 + 72 + 64 + layout.shift);
    if (body) expect(layout.shift).toBe(120);
  });

  it('a transcript poster over the 24,000 px cap ends with the dashed "more" row and stays within 16 Mpx', () => {
    const messages: TranscriptBody['messages'] = [];
    for (let i = 0; i < 200; i++) {
      messages.push({ role: 'user', text: `question ${i}` });
      messages.push({ role: 'assistant', text: `answer ${i}\n\n${'word '.repeat(300)}` });
    }
    const { rec, layout } = draw(transcript(messages));
    expect(layout.bodyHeight).toBeLessThanOrEqual(24_000);
    expect(layout.bodyHeight).toBeGreaterThan(23_000);
    const texts = rec.texts();
    const closing = texts.find((t) => / more$/.test(t));
    expect(closing).toBeDefined();
    const left = Number(closing!.split(' ')[0]);
    const shownQuestions = texts.filter((t) => /^question \d+$/.test(t)).length;
    expect(left).toBeGreaterThan(0);
    expect(left).toBeLessThan(400);
    expect(left + shownQuestions * 2).toBeGreaterThanOrEqual(400 - 1);
    expect(rec.calls.some((c) => c.op === 'setLineDash' && (c.args[0] as number[]).length > 0)).toBe(true);
    expect(layout.canvasWidth * layout.canvasHeight).toBeLessThanOrEqual(16_000_000);
    expect(layout.scale).toBeCloseTo(Math.sqrt(16_000_000 / (1080 * layout.height)));
    expect(rec.calls.find((c) => c.op === 'scale')?.args).toEqual([layout.scale, layout.scale]);
  });

  it('a short transcript has no closing row and is not scaled', () => {
    const { rec, layout } = draw(
      transcript([
        { role: 'user', text: 'hi' },
        { role: 'assistant', text: 'hello', tools: ['read_file', 'run_shell'] },
      ]),
    );
    expect(layout.scale).toBe(1);
    expect(layout.density.side).toBe(32);
    expect(rec.texts()).toContain('Tools used  read_file · run_shell');
    expect(rec.texts().some((t) => t.endsWith('more') || t === 'long reply')).toBe(false);
  });

  it('a code block of 100 lines shows 59 lines and then "… +41"', () => {
    const code = Array.from({ length: 100 }, (_, i) => `line${i + 1}`).join('\n');
    expect(clipCodeLines(code)).toHaveLength(60);
    const { rec } = draw(
      transcript([
        { role: 'user', text: 'code?' },
        { role: 'assistant', text: '```ts\n' + code + '\n```' },
      ]),
    );
    const texts = rec.texts();
    expect(texts).toContain('line59');
    expect(texts).not.toContain('line60');
    expect(texts).toContain('… +41');
  });
});

describe('poster drawing', () => {
  it('the same kind and title give identical star fields; another title another one', () => {
    const dots = (design: PosterSpec) =>
      draw(design)
        .rec.calls.filter((c) => c.op === 'arc' || c.op === 'fillRect')
        .map((c) => JSON.stringify([c.op, c.args, c.alpha]));
    const a = dots(skillDesign('Stars'));
    expect(dots(skillDesign('Stars'))).toEqual(a);
    expect(dots(skillDesign('Stars!'))).not.toEqual(a);
    // The generator: FNV-1a of "a" and a fixed first Mulberry32 draw.
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(mulberry32(1)()).toBeCloseTo(0.6270739405881613, 12);
  });

  it('paper has no stars; grain uses its brown ink', () => {
    const { rec } = draw(skillDesign('Paper'), 'paper');
    const tiny = rec.calls.filter((c) => c.op === 'fillRect' && c.args[2] === 1.5);
    expect(tiny).toHaveLength(1100);
    expect(new Set(tiny.map((c) => c.fillStyle))).toEqual(new Set(['#3b2a1a']));
    const cosmos = draw(skillDesign('Paper')).rec.calls.filter((c) => c.op === 'fillRect' && c.args[2] === 1.5);
    expect(new Set(cosmos.map((c) => c.fillStyle))).toEqual(new Set(['#ffffff']));
  });

  it('without the brand mark the QR code has no logo hole; with it the centre is left for the mark', () => {
    const design = skillDesign('QR');
    const n = qrMatrix(design.url!).size;
    const k = logoModules(n);
    expect(k % 2).toBe(1);
    const m = 232 / n;
    // Module squares are rounded rectangles of 0.9 m: a move to their top edge, then corners of that radius.
    const centre = (rec: RecordingContext, top: number) => {
      const qx = 1080 - 76 - 272 + 20;
      const lo = (n - k) / 2;
      const radius = 0.36 * 0.9 * m;
      const within = (v: number, origin: number) => v > origin + lo * m && v < origin + (lo + k) * m;
      return rec.calls.filter((c, i) => {
        const next = rec.calls[i + 1];
        if (c.op !== 'moveTo' || next?.op !== 'arcTo' || Math.abs((next.args[4] as number) - radius) > 1e-9)
          return false;
        const [x, y] = c.args as [number, number];
        return within(x - radius + 0.45 * m, qx) && within(y + 0.45 * m, top);
      }).length;
    };
    const bareDraw = draw(design, 'cosmos', null);
    const bare = bareDraw.rec;
    const marked = draw(design, 'cosmos', {} as CanvasImageSource).rec;
    const top = bareDraw.layout.footerTop + 20;
    expect(centre(bare, top)).toBeGreaterThan(0);
    expect(centre(marked, top)).toBe(0);
    expect(bare.calls.some((c) => c.op === 'drawImage')).toBe(false);
    expect(marked.calls.some((c) => c.op === 'drawImage')).toBe(true);
  });

  it('before the share exists the pending text stands where the QR code goes', () => {
    const { url: _url, ...rest } = skillDesign('Pending');
    const { rec } = draw({ ...rest, qrPending: 'QR code appears after you agree' });
    expect(rec.texts().join(' ')).toContain('QR code appears after you agree');
    expect(rec.texts()).not.toContain('Scan with any camera');
  });

  it('every body kind draws its content', () => {
    const convo = conversationSource({
      messages: [
        { id: '1', role: 'user', content: 'What is in the box?' },
        { id: '2', role: 'assistant', content: 'Two apples.' },
      ],
    });
    const texts = draw(buildPosterSpec(convo, { shareId: 'Abc23456', site: 'https://q.example' })).rec.texts();
    expect(texts).toEqual(expect.arrayContaining(['What is in the box?', 'Two apples.', 'Quorvik']));
    const skill = draw(skillDesign('Skill')).rec.texts();
    expect(skill).toEqual(expect.arrayContaining(['SKILL.md', 'demo', '# Demo']));
  });

  it.each(['cosmos', 'aurora', 'sunset', 'jade', 'paper', 'nope', undefined])('theme %s resolves', (id) => {
    expect(posterTheme(id).id).toBe(id === 'nope' || id === undefined ? 'cosmos' : id);
  });
});

describe('rendering', () => {
  function canvasOf(rec: RecordingContext, blob: Blob | null): PosterCanvas & { sizes: number[][] } {
    return {
      width: 300,
      height: 150,
      sizes: [],
      getContext: () => ctxOf(rec),
      toBlob: (callback) => callback(blob),
    };
  }

  it('sizes the canvas from the layout and encodes PNG; an empty encoder fails', async () => {
    const rec = new RecordingContext();
    const png = new Blob(['png'], { type: 'image/png' });
    const canvas = canvasOf(rec, png);
    await renderPoster(skillDesign('Render'), posterTheme('jade'), {
      createCanvas: () => canvas,
      loadMark: async () => null,
      waitForFonts: async () => undefined,
    });
    expect([canvas.width, canvas.height]).toEqual([1080, 1440]);
    await expect(posterPng(canvas)).resolves.toBe(png);
    await expect(posterPng(canvasOf(rec, null))).rejects.toThrow('toBlob failed');
  });

  it('the QR matrix uses the strongest error correction', () => {
    const url = 'https://q.example/s/Abc23456';
    const low = QRCode.create(url, { errorCorrectionLevel: 'L' }).modules.size;
    expect(qrMatrix(url).size).toBeGreaterThan(low);
  });
});
