import type { GatewayAuth, GatewayEndpoints } from './types';

export interface NormalizedGatewayUrl {
  origin: string;
  root: string;
  openai: string;
  geminiNative: boolean;
  host: string;
  port: string;
  protocol: string;
}

const PRIVATE_PREFIX = /^\[?(localhost|127\.|10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.|::1)/i;
const ENDPOINT_SUFFIX =
  /\/(chat\/completions|completions|responses|messages|models|embeddings|images\/generations|dashboard\/billing\/[a-z]+)$/i;
const VERSION_SUFFIX =
  /(\/compatible-mode\/v\d+|\/api\/paas\/v\d+|\/v1beta\/openai|\/api\/v\d+|\/v\d+(?:(?:beta|alpha)\d*)?)$/i;

/** Loopback, private (RFC 1918), link-local and unique-local hosts: plain http may stay on them. */
export function isPrivateHost(hostname: string): boolean {
  const h = hostname.toLowerCase().replace(/^\[|\]$/g, '');
  if (h === 'localhost' || h.endsWith('.localhost') || h === '::1') return true;
  const v4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(h);
  if (v4) {
    const [a, b] = [Number(v4[1]), Number(v4[2])];
    return (
      a === 127 || a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31) || (a === 169 && b === 254)
    );
  }
  return /^(fc|fd|fe[89ab])[0-9a-f]*:/.test(h);
}

export function normalizeGatewayUrl(text: string): NormalizedGatewayUrl {
  const trimmed = text.trim();
  if (!trimmed) throw new Error('empty url');
  const withScheme = /^https?:\/\//i.test(trimmed)
    ? trimmed
    : `${PRIVATE_PREFIX.test(trimmed) ? 'http' : 'https'}://${trimmed}`;
  const url = new URL(withScheme);
  if (url.username || url.password) throw new Error('url must not carry credentials');
  let path = url.pathname.replace(/\/+$/, '');
  for (;;) {
    const next = path.replace(ENDPOINT_SUFFIX, '').replace(/\/+$/, '');
    if (next === path) break;
    path = next;
  }
  const origin = url.origin;
  const base = { origin, host: url.hostname, port: url.port, protocol: url.protocol };
  const beta = /\/v1beta(\/|$)/i.exec(path);
  if (beta && !/\/v1beta\/openai$/i.test(path)) {
    const root = origin + path.slice(0, beta.index);
    return { ...base, root, openai: `${root}/v1`, geminiNative: true };
  }
  const version = VERSION_SUFFIX.exec(path);
  if (version)
    return { ...base, root: origin + path.slice(0, version.index), openai: origin + path, geminiNative: false };
  const root = origin + path;
  return { ...base, root, openai: `${root}/v1`, geminiNative: false };
}

/** "public-http" needs the user's confirmation; "private-http" is shown as a warning. */
export function gatewayUrlWarning(text: string): 'public-http' | 'private-http' | undefined {
  let url: NormalizedGatewayUrl;
  try {
    url = normalizeGatewayUrl(text);
  } catch {
    return undefined;
  }
  if (url.protocol !== 'http:') return undefined;
  return isPrivateHost(url.host) ? 'private-http' : 'public-http';
}

export interface ProviderPreset {
  kind: string;
  name: string;
  endpoints(origin: string): GatewayEndpoints;
  auth: GatewayAuth;
}

const BEARER: GatewayAuth = { openai: 'bearer', claude: 'bearer', gemini: 'bearer' };
const v1 = (origin: string): GatewayEndpoints => ({ openai: `${origin}/v1` });

/** The providers' own API hosts, recognised by the lower-cased host of the origin. */
export function providerPreset(url: Pick<NormalizedGatewayUrl, 'host' | 'port'>): ProviderPreset | undefined {
  const host = url.host.toLowerCase();
  if (url.port === '11434') return { kind: 'ollama', name: 'Ollama', endpoints: v1, auth: BEARER };
  switch (host) {
    case 'api.openai.com':
      return { kind: 'openai', name: 'OpenAI', endpoints: v1, auth: BEARER };
    case 'api.anthropic.com':
      return {
        kind: 'anthropic',
        name: 'Anthropic',
        endpoints: (o) => ({ openai: `${o}/v1`, claude: `${o}/v1` }),
        auth: { openai: 'bearer', claude: 'x-api-key', gemini: 'bearer' },
      };
    case 'generativelanguage.googleapis.com':
      return {
        kind: 'gemini',
        name: 'Google Gemini',
        endpoints: (o) => ({ openai: `${o}/v1beta/openai`, gemini: o }),
        auth: { openai: 'bearer', claude: 'bearer', gemini: 'x-goog-api-key' },
      };
    case 'openrouter.ai':
      return { kind: 'openrouter', name: 'OpenRouter', endpoints: (o) => ({ openai: `${o}/api/v1` }), auth: BEARER };
    case 'api.deepseek.com':
      return { kind: 'deepseek', name: 'DeepSeek', endpoints: v1, auth: BEARER };
    case 'api.moonshot.cn':
    case 'api.moonshot.ai':
      return { kind: 'moonshot', name: 'Kimi', endpoints: v1, auth: BEARER };
    case 'open.bigmodel.cn':
      return { kind: 'zhipu', name: 'Zhipu', endpoints: (o) => ({ openai: `${o}/api/paas/v4` }), auth: BEARER };
    case 'api.z.ai':
      return { kind: 'zhipu', name: 'Z.ai', endpoints: (o) => ({ openai: `${o}/api/paas/v4` }), auth: BEARER };
    case 'api.siliconflow.cn':
    case 'api.siliconflow.com':
      return { kind: 'siliconflow', name: 'SiliconFlow', endpoints: v1, auth: BEARER };
    case 'api.x.ai':
      return { kind: 'xai', name: 'xAI', endpoints: v1, auth: BEARER };
    default:
      break;
  }
  if (/^dashscope[a-z0-9-]*\.aliyuncs\.com$/.test(host))
    return {
      kind: 'dashscope',
      name: 'DashScope',
      endpoints: (o) => ({ openai: `${o}/compatible-mode/v1` }),
      auth: BEARER,
    };
  if (/^ark\.[a-z0-9-]+\.volces\.com$/.test(host))
    return { kind: 'volcengine', name: 'Volcengine Ark', endpoints: (o) => ({ openai: `${o}/api/v3` }), auth: BEARER };
  return undefined;
}
