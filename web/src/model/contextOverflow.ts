const OVERFLOW_PHRASES = [
  'exceeds the context window',
  'context_length_exceeded',
  'context length exceeded',
  'maximum context length',
  'prompt is too long',
  'input is too long',
  'too many tokens',
  'request too large',
  'reduce the length of the messages',
  'conversationtoolong',
  '"code":-19',
];

/** Whether an upstream error says the prompt no longer fits the model's window. */
export function isContextOverflow(errorText: string): boolean {
  const lower = errorText.toLowerCase();
  return OVERFLOW_PHRASES.some((phrase) => lower.includes(phrase));
}
