// The billing expression language some gateways publish: a call's cost from its token counts, the
// time of day and the request itself. Lexer, parser and evaluator in one place; every failure is a
// BillingExprError so display code can treat it as "no price".

export class BillingExprError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BillingExprError';
  }
}

export type ExprValue = number | string | boolean | null | ExprValue[] | { [key: string]: ExprValue };

type Token =
  | { kind: 'num'; value: number; pos: number }
  | { kind: 'str'; value: string; pos: number }
  | { kind: 'name'; value: string; pos: number }
  | { kind: 'sym'; value: string; pos: number }
  | { kind: 'end'; pos: number };

export type ExprNode =
  | { t: 'num'; v: number }
  | { t: 'str'; v: string }
  | { t: 'bool'; v: boolean }
  | { t: 'nil' }
  | { t: 'var'; name: string }
  | { t: 'call'; name: string; args: ExprNode[] }
  | { t: 'unary'; op: string; arg: ExprNode }
  | { t: 'bin'; op: string; left: ExprNode; right: ExprNode }
  | { t: 'tern'; cond: ExprNode; yes: ExprNode; no: ExprNode; source: string };

const NUMBER = /^(?:\d[\d_]*(?:\.\d+)?|\.\d+)(?:[eE][+-]?\d+)?/;
const NAME = /^[A-Za-z_][A-Za-z0-9_]*/;
const SYMBOLS = [
  '**',
  '==',
  '!=',
  '<=',
  '>=',
  '&&',
  '||',
  '??',
  '+',
  '-',
  '*',
  '/',
  '%',
  '^',
  '<',
  '>',
  '!',
  '?',
  ':',
  ',',
  '(',
  ')',
];
const MAX_DEPTH = 200;
const MAX_SOURCE = 20000;

function lex(src: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  while (i < src.length) {
    const ch = src.charAt(i);
    if (/\s/.test(ch)) {
      i += 1;
      continue;
    }
    const rest = src.slice(i);
    const num = NUMBER.exec(rest);
    if (num) {
      out.push({ kind: 'num', value: Number(num[0].replace(/_/g, '')), pos: i });
      i += num[0].length;
      continue;
    }
    if (ch === '"' || ch === "'") {
      const start = i;
      let text = '';
      i += 1;
      let closed = false;
      while (i < src.length) {
        const c = src[i];
        if (c === ch) {
          closed = true;
          i += 1;
          break;
        }
        if (c === '\\' && i + 1 < src.length) {
          const e = src[i + 1];
          if (e === 'n') text += '\n';
          else if (e === 't') text += '\t';
          else if (e === 'r') text += '\r';
          else if (e === 'u' && /^[0-9a-fA-F]{4}$/.test(src.slice(i + 2, i + 6))) {
            text += String.fromCharCode(parseInt(src.slice(i + 2, i + 6), 16));
            i += 6;
            continue;
          } else text += e;
          i += 2;
          continue;
        }
        text += c;
        i += 1;
      }
      if (!closed) throw new BillingExprError(`unterminated string at ${start}`);
      out.push({ kind: 'str', value: text, pos: start });
      continue;
    }
    const name = NAME.exec(rest);
    if (name) {
      out.push({ kind: 'name', value: name[0], pos: i });
      i += name[0].length;
      continue;
    }
    const sym = SYMBOLS.find((s) => rest.startsWith(s));
    if (sym) {
      out.push({ kind: 'sym', value: sym, pos: i });
      i += sym.length;
      continue;
    }
    throw new BillingExprError(`unexpected character "${ch}" at ${i}`);
  }
  out.push({ kind: 'end', pos: src.length });
  return out;
}

export const BILLING_FUNCTIONS = new Set([
  'tier',
  'fixed',
  'param',
  'header',
  'has',
  'u',
  'max',
  'min',
  'abs',
  'ceil',
  'floor',
  'hour',
  'minute',
  'weekday',
  'month',
  'day',
]);
const TIME_FUNCTIONS = new Set(['hour', 'minute', 'weekday', 'month', 'day']);

class Parser {
  private i = 0;
  private depth = 0;
  constructor(
    private readonly tokens: Token[],
    private readonly src: string,
  ) {}

  private peek(): Token {
    return this.tokens[this.i] ?? { kind: 'end', pos: this.src.length };
  }
  private isSym(value: string): boolean {
    const t = this.peek();
    return t.kind === 'sym' && t.value === value;
  }
  private isName(value: string): boolean {
    const t = this.peek();
    return t.kind === 'name' && t.value === value;
  }
  private expect(value: string): void {
    if (!this.isSym(value)) throw new BillingExprError(`expected "${value}" at ${this.peek().pos}`);
    this.i += 1;
  }
  private enter(): void {
    this.depth += 1;
    if (this.depth > MAX_DEPTH) throw new BillingExprError('expression too deep');
  }

  parse(): ExprNode {
    const node = this.ternary();
    if (this.peek().kind !== 'end') throw new BillingExprError(`unexpected token at ${this.peek().pos}`);
    return node;
  }

  private ternary(): ExprNode {
    this.enter();
    const start = this.peek().pos;
    const cond = this.nullish();
    let node = cond;
    if (this.isSym('?')) {
      const source = this.src.slice(start, this.peek().pos).trim();
      this.i += 1;
      const yes = this.ternary();
      this.expect(':');
      const no = this.ternary();
      node = { t: 'tern', cond, yes, no, source };
    }
    this.depth -= 1;
    return node;
  }

  private binaryLevel(next: () => ExprNode, syms: string[], names: string[]): ExprNode {
    let left = next();
    for (;;) {
      const t = this.peek();
      let op: string | undefined;
      if (t.kind === 'sym' && syms.includes(t.value)) op = t.value;
      else if (t.kind === 'name' && names.includes(t.value)) op = t.value;
      if (!op) return left;
      this.i += 1;
      const right = next();
      left = { t: 'bin', op: op === 'or' ? '||' : op === 'and' ? '&&' : op, left, right };
    }
  }

  private nullish = (): ExprNode => this.binaryLevel(this.or, ['??'], []);
  private or = (): ExprNode => this.binaryLevel(this.and, ['||'], ['or']);
  private and = (): ExprNode => this.binaryLevel(this.equality, ['&&'], ['and']);
  private equality = (): ExprNode => this.binaryLevel(this.compare, ['==', '!='], []);
  private compare = (): ExprNode =>
    this.binaryLevel(this.additive, ['<', '<=', '>', '>='], ['in', 'contains', 'startsWith', 'endsWith']);
  private additive = (): ExprNode => this.binaryLevel(this.multiplicative, ['+', '-'], []);
  private multiplicative = (): ExprNode => this.binaryLevel(this.power, ['*', '/', '%'], []);

  private power = (): ExprNode => {
    const base = this.unary();
    if (this.isSym('**') || this.isSym('^')) {
      this.i += 1;
      return { t: 'bin', op: '**', left: base, right: this.power() };
    }
    return base;
  };

  private unary(): ExprNode {
    const t = this.peek();
    if ((t.kind === 'sym' && (t.value === '-' || t.value === '+' || t.value === '!')) || this.isName('not')) {
      this.enter();
      this.i += 1;
      const op = t.kind === 'sym' ? t.value : '!';
      const arg = this.unary();
      this.depth -= 1;
      return { t: 'unary', op, arg };
    }
    return this.primary();
  }

  private primary(): ExprNode {
    const t = this.peek();
    if (t.kind === 'num') {
      this.i += 1;
      return { t: 'num', v: t.value };
    }
    if (t.kind === 'str') {
      this.i += 1;
      return { t: 'str', v: t.value };
    }
    if (t.kind === 'sym' && t.value === '(') {
      this.i += 1;
      const inner = this.ternary();
      this.expect(')');
      return inner;
    }
    if (t.kind === 'name') {
      this.i += 1;
      if (t.value === 'true' || t.value === 'false') return { t: 'bool', v: t.value === 'true' };
      if (t.value === 'nil') return { t: 'nil' };
      if (this.isSym('(')) {
        if (!BILLING_FUNCTIONS.has(t.value)) throw new BillingExprError(`unknown function ${t.value}()`);
        this.i += 1;
        const args: ExprNode[] = [];
        if (!this.isSym(')')) {
          args.push(this.ternary());
          while (this.isSym(',')) {
            this.i += 1;
            args.push(this.ternary());
          }
        }
        this.expect(')');
        return { t: 'call', name: t.value, args };
      }
      return { t: 'var', name: t.value };
    }
    throw new BillingExprError(`unexpected token at ${t.pos}`);
  }
}

export interface CompiledBillingExpr {
  source: string;
  ast: ExprNode;
  vars: string[];
  usesTime: boolean;
  usesRequest: boolean;
  usesFixed: boolean;
  lenThresholds: number[];
}

const COMPARISONS = new Set(['<', '<=', '>', '>=', '==', '!=']);
const cache = new Map<string, CompiledBillingExpr>();
const CACHE_LIMIT = 128;

export function compileBillingExpr(source: string): CompiledBillingExpr {
  const hit = cache.get(source);
  if (hit) return hit;
  if (source.length > MAX_SOURCE) throw new BillingExprError('expression too long');
  let body = source;
  const version = /^\s*v(\d+):/.exec(body);
  if (version) {
    if (version[1] !== '1') throw new BillingExprError(`unsupported expression version v${version[1]}`);
    body = body.slice(version[0].length);
  }
  const ast = new Parser(lex(body), body).parse();
  const vars = new Set<string>();
  const thresholds = new Set<number>();
  const compiled: CompiledBillingExpr = {
    source,
    ast,
    vars: [],
    usesTime: false,
    usesRequest: false,
    usesFixed: false,
    lenThresholds: [],
  };
  const walk = (n: ExprNode): void => {
    switch (n.t) {
      case 'var':
        vars.add(n.name);
        break;
      case 'call':
        if (TIME_FUNCTIONS.has(n.name)) compiled.usesTime = true;
        if (n.name === 'param' || n.name === 'header') compiled.usesRequest = true;
        if (n.name === 'fixed') compiled.usesFixed = true;
        n.args.forEach(walk);
        break;
      case 'unary':
        walk(n.arg);
        break;
      case 'bin':
        if (COMPARISONS.has(n.op)) {
          if (n.left.t === 'var' && n.left.name === 'len' && n.right.t === 'num') thresholds.add(n.right.v);
          if (n.right.t === 'var' && n.right.name === 'len' && n.left.t === 'num') thresholds.add(n.left.v);
        }
        walk(n.left);
        walk(n.right);
        break;
      case 'tern':
        walk(n.cond);
        walk(n.yes);
        walk(n.no);
        break;
      default:
        break;
    }
  };
  walk(ast);
  compiled.vars = [...vars];
  compiled.lenThresholds = [...thresholds].sort((a, b) => a - b);
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(source, compiled);
  return compiled;
}

export const TOKEN_VARIABLES = [
  'p',
  'c',
  'len',
  'cr',
  'cc',
  'cc1h',
  'cc12h',
  'img',
  'img_cr',
  'img_o',
  'ai',
  'ao',
] as const;
export type TokenVariable = (typeof TOKEN_VARIABLES)[number];
export type TokenCounts = Partial<Record<TokenVariable, number>>;

export interface BillingRule {
  cond: string;
  multiplier: number;
  matched: boolean;
}

export interface EvaluateOptions {
  tokens?: TokenCounts;
  now?: Date | number;
  request?: { body?: unknown; headers?: Record<string, string> | [string, string][] };
  usage?: Record<string, unknown>;
  imageCount?: number;
}

export interface BillingResult {
  cost: number;
  tier?: string;
  unit: 'token' | 'request';
  fixedPrice?: number;
  rules: BillingRule[];
}

function typeName(v: ExprValue | undefined): string {
  if (v === null || v === undefined) return 'nil';
  if (Array.isArray(v)) return 'array';
  return typeof v;
}

export function exprText(v: ExprValue | undefined): string {
  if (v === null || v === undefined) return '<nil>';
  if (Array.isArray(v)) return `[${v.map(exprText).join(' ')}]`;
  if (typeof v === 'object') {
    const keys = Object.keys(v).sort();
    return `map[${keys.map((k) => `${k}:${exprText(v[k])}`).join(' ')}]`;
  }
  return String(v);
}

function num(v: ExprValue, where: string): number {
  if (typeof v !== 'number') throw new BillingExprError(`${where} expects a number, got ${typeName(v)}`);
  return v;
}

function bool(v: ExprValue, where: string): boolean {
  if (typeof v !== 'boolean') throw new BillingExprError(`${where} expects a boolean, got ${typeName(v)}`);
  return v;
}

function equal(a: ExprValue, b: ExprValue): boolean {
  if (a === null || b === null) return a === b;
  if (typeName(a) !== typeName(b)) return false;
  if (typeof a === 'object') return JSON.stringify(a) === JSON.stringify(b);
  return a === b;
}

function readParam(body: unknown, path: string): ExprValue {
  if (!path || body === undefined || body === null) return null;
  const segments: string[] = [];
  let cur = '';
  for (let i = 0; i < path.length; i += 1) {
    const ch = path[i];
    if (ch === '\\' && i + 1 < path.length) {
      cur += path[i + 1];
      i += 1;
    } else if (ch === '.') {
      segments.push(cur);
      cur = '';
    } else cur += ch;
  }
  segments.push(cur);
  let value: unknown = body;
  for (const seg of segments) {
    if (Array.isArray(value)) {
      if (seg === '#') value = value.length;
      else if (/^\d+$/.test(seg)) value = value[Number(seg)];
      else return null;
    } else if (value !== null && typeof value === 'object') {
      value = Object.prototype.hasOwnProperty.call(value, seg) ? (value as Record<string, unknown>)[seg] : undefined;
    } else return null;
    if (value === undefined) return null;
  }
  return toExprValue(value);
}

function toExprValue(v: unknown): ExprValue {
  if (v === undefined || v === null) return null;
  if (typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean') return v;
  if (Array.isArray(v)) return v.map(toExprValue);
  if (typeof v === 'object')
    return Object.fromEntries(Object.entries(v as Record<string, unknown>).map(([k, x]) => [k, toExprValue(x)]));
  return String(v);
}

const WEEKDAYS: Record<string, number> = { Sun: 0, Mon: 1, Tue: 2, Wed: 3, Thu: 4, Fri: 5, Sat: 6 };

function timePart(kind: string, now: Date, zoneArg: ExprValue | undefined): number {
  let zone = typeof zoneArg === 'string' && zoneArg.trim() ? zoneArg.trim() : 'UTC';
  let parts: Intl.DateTimeFormatPart[];
  const format = (tz: string) =>
    new Intl.DateTimeFormat('en-US', {
      timeZone: tz,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      weekday: 'short',
    }).formatToParts(now);
  try {
    parts = format(zone);
  } catch {
    zone = 'UTC';
    parts = format(zone);
  }
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? '0';
  switch (kind) {
    case 'hour':
      return Number(get('hour')) % 24;
    case 'minute':
      return Number(get('minute'));
    case 'weekday':
      return WEEKDAYS[get('weekday')] ?? 0;
    case 'month':
      return Number(get('month'));
    default:
      return Number(get('day'));
  }
}

function headerValue(headers: Record<string, string> | [string, string][] | undefined, name: string): string {
  const wanted = name.trim().toLowerCase();
  const list: [string, string][] = Array.isArray(headers) ? headers : Object.entries(headers ?? {});
  const hit = list.find(([k]) => k.trim().toLowerCase() === wanted);
  return hit ? String(hit[1]).trim() : '';
}

/** Evaluates a compiled (or source) expression; all failures are BillingExprError. */
export function evaluateBillingExpr(expr: string | CompiledBillingExpr, options: EvaluateOptions = {}): BillingResult {
  const compiled = typeof expr === 'string' ? compileBillingExpr(expr) : expr;
  const tokens = options.tokens ?? {};
  for (const [name, value] of Object.entries(tokens)) {
    if (value === undefined) continue;
    if (typeof value !== 'number' || !Number.isFinite(value) || value < 0)
      throw new BillingExprError(`token ${name} must be a non-negative number`);
  }
  const now = options.now instanceof Date ? options.now : new Date(options.now ?? Date.now());
  const state: { tier?: string; unit: 'token' | 'request'; fixedPrice?: number } = { unit: 'token' };
  const rules = new Map<ExprNode, BillingRule>();
  const usesTimeOrRequest = (n: ExprNode): boolean => {
    switch (n.t) {
      case 'call':
        return (
          TIME_FUNCTIONS.has(n.name) || n.name === 'param' || n.name === 'header' || n.args.some(usesTimeOrRequest)
        );
      case 'unary':
        return usesTimeOrRequest(n.arg);
      case 'bin':
        return usesTimeOrRequest(n.left) || usesTimeOrRequest(n.right);
      case 'tern':
        return usesTimeOrRequest(n.cond) || usesTimeOrRequest(n.yes) || usesTimeOrRequest(n.no);
      default:
        return false;
    }
  };
  const register = (n: ExprNode): void => {
    if (n.t === 'tern') {
      if (n.yes.t === 'num' && n.no.t === 'num' && n.no.v === 1 && usesTimeOrRequest(n.cond))
        rules.set(n, { cond: n.source, multiplier: n.yes.v, matched: false });
      register(n.cond);
      register(n.yes);
      register(n.no);
    } else if (n.t === 'bin') {
      register(n.left);
      register(n.right);
    } else if (n.t === 'unary') register(n.arg);
    else if (n.t === 'call') n.args.forEach(register);
  };
  register(compiled.ast);

  const call = (n: Extract<ExprNode, { t: 'call' }>): ExprValue => {
    const args = () => n.args.map(ev);
    const arg0 = (): ExprValue => (n.args[0] ? ev(n.args[0]) : null);
    const exactly = (count: number, text: string) => {
      if (n.args.length !== count) throw new BillingExprError(text);
    };
    switch (n.name) {
      case 'tier': {
        exactly(2, 'tier() takes 2 arguments');
        const [name, value] = args();
        const v = num(value ?? null, 'tier()');
        state.tier = typeof name === 'string' ? name : exprText(name);
        return v;
      }
      case 'fixed': {
        exactly(1, 'fixed() takes 1 argument');
        const price = num(arg0(), 'fixed()');
        if (price < 0) throw new BillingExprError('fixed() price must be non-negative');
        state.unit = 'request';
        state.fixedPrice = price;
        return price * 1_000_000;
      }
      case 'param': {
        exactly(1, 'param() takes 1 argument');
        const path = arg0();
        if (typeof path !== 'string') throw new BillingExprError('param() expects a string path');
        return readParam(options.request?.body, path);
      }
      case 'header': {
        exactly(1, 'header() takes 1 argument');
        return headerValue(options.request?.headers, exprText(arg0()));
      }
      case 'has': {
        exactly(2, 'has() takes 2 arguments');
        const [a = null, b = null] = args();
        if (a === null || b === null || exprText(b) === '') return false;
        return exprText(a).includes(exprText(b));
      }
      case 'u': {
        exactly(1, 'u() takes 1 argument');
        const key = exprText(arg0());
        const usage = options.usage;
        return usage && Object.prototype.hasOwnProperty.call(usage, key) ? toExprValue(usage[key]) : null;
      }
      case 'max':
      case 'min': {
        if (n.args.length === 0) throw new BillingExprError(`${n.name}() needs arguments`);
        const values = args().map((v) => num(v, `${n.name}()`));
        return n.name === 'max' ? Math.max(...values) : Math.min(...values);
      }
      case 'abs':
      case 'ceil':
      case 'floor': {
        if (n.args.length === 0) throw new BillingExprError(`${n.name}() expects a number, got nil`);
        const x = num(arg0(), `${n.name}()`);
        return n.name === 'abs' ? Math.abs(x) : n.name === 'ceil' ? Math.ceil(x) : Math.floor(x);
      }
      default:
        return timePart(n.name, now, n.args.length > 0 ? arg0() : undefined);
    }
  };

  const ev = (n: ExprNode): ExprValue => {
    switch (n.t) {
      case 'num':
        return n.v;
      case 'str':
        return n.v;
      case 'bool':
        return n.v;
      case 'nil':
        return null;
      case 'var':
        if (n.name === 'image_count') return options.imageCount ?? 1;
        if ((TOKEN_VARIABLES as readonly string[]).includes(n.name)) return tokens[n.name as TokenVariable] ?? 0;
        throw new BillingExprError(`unknown variable ${n.name}`);
      case 'call':
        return call(n);
      case 'unary': {
        const v = ev(n.arg);
        if (n.op === '!') {
          if (typeof v !== 'boolean') throw new BillingExprError(`! expects a boolean, got ${typeName(v)}`);
          return !v;
        }
        if (typeof v !== 'number') throw new BillingExprError(`unary ${n.op} expects a number, got ${typeName(v)}`);
        return n.op === '-' ? -v : v;
      }
      case 'tern': {
        const c = ev(n.cond);
        if (typeof c !== 'boolean') throw new BillingExprError(`condition expects a boolean, got ${typeName(c)}`);
        const rule = rules.get(n);
        if (rule) rule.matched = c;
        return c ? ev(n.yes) : ev(n.no);
      }
      case 'bin':
        return binary(n);
    }
  };

  const binary = (n: Extract<ExprNode, { t: 'bin' }>): ExprValue => {
    const op = n.op;
    if (op === '&&' || op === '||') {
      const l = bool(ev(n.left), op);
      if (op === '&&' ? !l : l) return l;
      return bool(ev(n.right), op);
    }
    if (op === '??') {
      const l = ev(n.left);
      return l !== null ? l : ev(n.right);
    }
    const l = ev(n.left);
    const r = ev(n.right);
    switch (op) {
      case '==':
        return equal(l, r);
      case '!=':
        return !equal(l, r);
      case '<':
      case '<=':
      case '>':
      case '>=': {
        let a: number | string;
        let b: number | string;
        if (typeof l === 'string' && typeof r === 'string') {
          a = l;
          b = r;
        } else {
          a = num(l, op);
          b = num(r, op);
        }
        return op === '<' ? a < b : op === '<=' ? a <= b : op === '>' ? a > b : a >= b;
      }
      case 'in': {
        if (Array.isArray(r)) return r.some((x) => equal(l, x));
        if (r !== null && typeof r === 'object') return Object.prototype.hasOwnProperty.call(r, exprText(l));
        throw new BillingExprError(`in expects an array or map, got ${typeName(r)}`);
      }
      case 'contains':
      case 'startsWith':
      case 'endsWith': {
        if (typeof l !== 'string' || typeof r !== 'string') throw new BillingExprError(`${op} expects strings`);
        return op === 'contains' ? l.includes(r) : op === 'startsWith' ? l.startsWith(r) : l.endsWith(r);
      }
      case '+':
        if (typeof l === 'string' && typeof r === 'string') return l + r;
        return num(l, '+') + num(r, '+');
      case '-':
        return num(l, '-') - num(r, '-');
      case '*':
        return num(l, '*') * num(r, '*');
      case '**':
        return num(l, '**') ** num(r, '**');
      case '/': {
        const a = num(l, '/');
        const b = num(r, '/');
        if (b === 0) throw new BillingExprError('division by zero');
        return a / b;
      }
      case '%': {
        const a = num(l, '%');
        const b = num(r, '%');
        if (!Number.isInteger(a) || !Number.isInteger(b)) throw new BillingExprError('% expects integers');
        if (b === 0) throw new BillingExprError('modulo by zero');
        return a % b;
      }
      default:
        throw new BillingExprError(`unexpected operator ${op}`);
    }
  };

  const result = ev(compiled.ast);
  if (typeof result !== 'number')
    throw new BillingExprError(`expression result expects a number, got ${typeName(result)}`);
  if (result < 0) throw new BillingExprError('expression result is negative');
  const answer: BillingResult = { cost: result, unit: state.unit, rules: [...rules.values()] };
  if (state.tier !== undefined) answer.tier = state.tier;
  if (state.fixedPrice !== undefined) answer.fixedPrice = state.fixedPrice;
  return answer;
}
