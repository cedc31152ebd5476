/** Credit amounts in their short form and the balance below which the chrome warns. */

export const LOW_BALANCE_CREDITS = 2000;

export function isLowBalance(tokens: number): boolean {
  return tokens < LOW_BALANCE_CREDITS;
}

/**
 * "0", "0.35", "12.35K", "123.4K": the locale's compact notation with more fraction digits the
 * shorter the leading number is (2 for one integer digit, 1 for two or three, none for more).
 */
export function formatCreditsCompact(amount: number, language: string): string {
  if (!Number.isFinite(amount) || amount === 0) return '0';
  if (Math.abs(amount) < 1) return amount.toFixed(2);
  const probe = new Intl.NumberFormat(language, { notation: 'compact', maximumFractionDigits: 0 });
  const integer = probe
    .formatToParts(Math.trunc(amount))
    .filter((part) => part.type === 'integer')
    .map((part) => part.value)
    .join('');
  const digits = integer.replace(/\D/g, '').length;
  const fraction = digits >= 4 ? 0 : digits >= 2 ? 1 : 2;
  return new Intl.NumberFormat(language, { notation: 'compact', maximumFractionDigits: fraction }).format(amount);
}
