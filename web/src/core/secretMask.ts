/**
 * The one masking of secrets in texts that leave the device or are stored (feedback snapshots,
 * shared transcripts, commit-message context). Vendor keys, tokens, private keys, credential
 * headers and credential assignments are replaced by a mask; the rules run in a fixed order, so
 * a key inside an assignment is masked by its vendor rule first.
 */

/** What a masked secret becomes unless the caller passes its own (translated) text. */
export const REDACTED = '[redacted]';

export interface MaskedText {
  text: string;
  /** Whether any rule replaced something. */
  redacted: boolean;
}

type Rule = (text: string, mask: string) => string;

/** A rule that replaces every whole match by the mask. */
const whole =
  (pattern: RegExp): Rule =>
  (text, mask) =>
    text.replace(pattern, mask);

// Key names that mark an assignment's value as a credential.
const CREDENTIAL_KEY = /api[_-]?key|secret|token|password|passwd|credential/i;

const RULES: readonly Rule[] = [
  // OpenAI-style API keys (also the "sk-proj-" and "sk-ant-" forms).
  whole(/sk-[A-Za-z0-9_-]{16,}/g),
  // xAI API keys.
  whole(/xai-[A-Za-z0-9_-]{16,}/g),
  // GitHub fine-grained personal access tokens.
  whole(/github_pat_[A-Za-z0-9_]{20,}/g),
  // GitHub classic tokens: personal, OAuth, user-to-server, server-to-server, refresh.
  whole(/gh[pousr]_[A-Za-z0-9]{16,}/g),
  // Slack bot, user, app, refresh, session and configuration tokens.
  whole(/xox[abeprs]-[A-Za-z0-9-]{10,}/g),
  // Google API keys.
  whole(/AIza[A-Za-z0-9_-]{20,}/g),
  // AWS access key ids, long-term and temporary.
  whole(/\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/g),
  // JSON Web Tokens: the header part starts with the encoding of '{"'.
  whole(/eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g),
  // PEM private-key blocks of any key type, begin to end line.
  whole(/-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----/g),
  // Authorization headers: the name stays, scheme and credential go.
  (text, mask) =>
    text.replace(
      /\b((?:proxy-)?authorization[ \t]*:[ \t]*)(?:bearer|basic|token)[ \t]+[^\s]+/gi,
      (_m, head: string) => `${head}${mask}`,
    ),
  // A bearer credential anywhere else.
  (text, mask) => text.replace(/Bearer[ \t]+[A-Za-z0-9._~+/-]{12,}=*/g, `Bearer ${mask}`),
  // Assignments to credential-named keys ("password=…", "api_key: '…'", JSON members): the key,
  // its closing quote and the separator stay; a quoted value keeps its quotes.
  (text, mask) =>
    text.replace(
      /(?<![A-Za-z0-9_-])([A-Za-z_][A-Za-z0-9_-]*)(["']?[ \t]*[:=][ \t]*)(?:"([^"\n]{6,})"|'([^'\n]{6,})'|([^\s,;&"']{6,}))/g,
      (match: string, key: string, separator: string, doubleQuoted?: string, singleQuoted?: string, bare?: string) => {
        const value = doubleQuoted ?? singleQuoted ?? bare ?? '';
        if (!CREDENTIAL_KEY.test(key) || value === mask) return match;
        const quote = doubleQuoted !== undefined ? '"' : singleQuoted !== undefined ? "'" : '';
        return `${key}${separator}${quote}${mask}${quote}`;
      },
    ),
];

/** Masks every secret the rules recognise; `redacted` tells whether the text changed. */
export function maskSecrets(text: string, mask: string = REDACTED): MaskedText {
  let out = text;
  for (const rule of RULES) out = rule(out, mask);
  return { text: out, redacted: out !== text };
}
