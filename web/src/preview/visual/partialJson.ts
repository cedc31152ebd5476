// Reading JSON that is still being written: the arguments of a tool call while the model streams
// them. Whatever has been read so far becomes a value; each value says whether it was complete.

export type PartialNode =
  | { kind: 'object'; value: Record<string, unknown>; complete: boolean; fields: Record<string, PartialNode> }
  | { kind: 'array'; value: unknown[]; complete: boolean; items: PartialNode[] }
  | { kind: 'scalar'; value: string | number | boolean | null; complete: boolean };

const SIMPLE_ESCAPES: Record<string, string> = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f' };
const LITERALS: [string, boolean | null][] = [
  ['true', true],
  ['false', false],
  ['null', null],
];

class Reader {
  pos = 0;
  constructor(readonly text: string) {}

  skipBlanks(): void {
    while (this.pos < this.text.length && /\s/.test(this.text[this.pos] as string)) this.pos++;
  }

  atEnd(): boolean {
    return this.pos >= this.text.length;
  }

  /** A value, or undefined when the text ends (or breaks) before any of it could be read. */
  value(): PartialNode | undefined {
    this.skipBlanks();
    if (this.atEnd()) return undefined;
    const c = this.text[this.pos] as string;
    if (c === '{') return this.object();
    if (c === '[') return this.array();
    if (c === '"') {
      const s = this.string();
      return { kind: 'scalar', value: s.text, complete: s.complete };
    }
    if (c === '-' || (c >= '0' && c <= '9')) return this.number();
    for (const [word, literal] of LITERALS) {
      const rest = this.text.slice(this.pos, this.pos + word.length);
      if (rest === word) {
        this.pos += word.length;
        return { kind: 'scalar', value: literal, complete: true };
      }
      // A literal cut by the end of the text has no value yet.
      if (word.startsWith(rest) && this.pos + rest.length === this.text.length) {
        this.pos = this.text.length;
        return undefined;
      }
    }
    return undefined;
  }

  string(): { text: string; complete: boolean } {
    this.pos++; // opening quote
    let out = '';
    while (this.pos < this.text.length) {
      const c = this.text[this.pos] as string;
      if (c === '"') {
        this.pos++;
        return { text: out, complete: true };
      }
      if (c !== '\\') {
        out += c;
        this.pos++;
        continue;
      }
      const e = this.text[this.pos + 1];
      if (e === undefined) break; // a cut escape ends the value
      if (e === 'u') {
        const hex = this.text.slice(this.pos + 2, this.pos + 6);
        if (!/^[0-9a-fA-F]{4}$/.test(hex)) break;
        out += String.fromCharCode(parseInt(hex, 16));
        this.pos += 6;
        continue;
      }
      out += SIMPLE_ESCAPES[e] ?? e;
      this.pos += 2;
    }
    this.pos = this.text.length;
    return { text: out, complete: false };
  }

  number(): PartialNode | undefined {
    const match = /^-?\d*(?:\.\d*)?(?:[eE][+-]?\d*)?/.exec(this.text.slice(this.pos)) as RegExpExecArray;
    this.pos += match[0].length;
    const value = Number(match[0]);
    if (!Number.isFinite(value) || match[0] === '-') return undefined;
    // A number that reaches the end of the text may still grow.
    return { kind: 'scalar', value, complete: !this.atEnd() };
  }

  /**
   * The members of an object or list up to `close`: `entry` reads one and answers whether reading
   * may go on (false once a member was cut, or the text broke).
   */
  members<T extends PartialNode>(node: T, close: string, entry: () => boolean): T {
    this.pos++;
    for (;;) {
      this.skipBlanks();
      if (this.atEnd()) return node;
      const c = this.text[this.pos];
      if (c === close) {
        this.pos++;
        node.complete = true;
        return node;
      }
      if (c === ',') this.pos++;
      else if (!entry()) return node;
    }
  }

  /** A member's value, or undefined (reading stops) when there is none. */
  member(): PartialNode | undefined {
    const value = this.value();
    if (value === undefined && !this.atEnd()) this.pos = this.text.length;
    return value;
  }

  object(): PartialNode {
    const fields: Record<string, PartialNode> = {};
    const value: Record<string, unknown> = {};
    const node = { kind: 'object' as const, value, complete: false, fields };
    return this.members(node, '}', () => {
      if (this.text[this.pos] !== '"') return this.stop(false);
      const key = this.string();
      if (!key.complete) return false;
      this.skipBlanks();
      if (this.text[this.pos] !== ':') return this.atEnd() ? false : this.stop(false);
      this.pos++;
      const member = this.member();
      if (member === undefined) return false;
      fields[key.text] = member;
      value[key.text] = member.value;
      return member.complete;
    });
  }

  array(): PartialNode {
    const items: PartialNode[] = [];
    const value: unknown[] = [];
    return this.members({ kind: 'array' as const, value, complete: false, items }, ']', () => {
      const member = this.member();
      if (member === undefined) return false;
      items.push(member);
      value.push(member.value);
      return member.complete;
    });
  }

  /** Text that is not JSON: keep what was read and read no further. */
  stop<T>(result: T): T {
    this.pos = this.text.length;
    return result;
  }
}

/** Parses a prefix of a JSON text; undefined when not even the start of a value is there. */
export function parsePartialJson(text: string): PartialNode | undefined {
  return new Reader(text).value();
}
