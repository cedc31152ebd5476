/** The whole-text form of the math normaliser: every part at once, the reference the streaming one must match. */
import { normalizeMathPart, splitCode } from '../mathDelimiters';

export function normalizeMathDelimiters(text: string): string {
  if (!text.includes('$') && !text.includes('\\(') && !text.includes('\\[')) return text;
  return splitCode(text).map(normalizeMathPart).join('');
}
