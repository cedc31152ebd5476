// Gateway ids and the group codes and api keys made from them.

const ID = /^[a-z0-9-]{1,64}$/;
export const GATEWAY_GROUP_PREFIX = 'gw:';
export const GATEWAY_KEY_PREFIX = 'gateway:';

export function isGatewayId(text: unknown): text is string {
  return typeof text === 'string' && ID.test(text);
}

export function gatewayGroupCode(id: string): string {
  return GATEWAY_GROUP_PREFIX + id;
}

export function isGatewayGroup(code: unknown): code is string {
  return (
    typeof code === 'string' &&
    code.startsWith(GATEWAY_GROUP_PREFIX) &&
    isGatewayId(code.slice(GATEWAY_GROUP_PREFIX.length))
  );
}

export function gatewayIdOfGroup(code: unknown): string | undefined {
  return isGatewayGroup(code) ? code.slice(GATEWAY_GROUP_PREFIX.length) : undefined;
}

export function gatewayApiKey(id: string): string {
  return GATEWAY_KEY_PREFIX + id;
}

function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9-]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 48)
    .replace(/-+$/, '');
}

/** A readable id from a host: the domain without its top level and api/www prefixes, or the IP's numbers. */
export function gatewayIdFromHost(host: string): string {
  let h = host.toLowerCase().trim();
  if (h.startsWith('[')) h = h.slice(1, h.indexOf(']') > 0 ? h.indexOf(']') : undefined);
  else h = h.replace(/:\d*$/, '');
  let labels = h.split('.').filter((l) => l !== '');
  if (/^\d+$/.test(labels[labels.length - 1] ?? '')) return slug(labels.join('-')) || 'gateway';
  if (labels.length >= 2) labels = labels.slice(0, -1);
  while (labels.length > 1 && (labels[0] === 'api' || labels[0] === 'www')) labels = labels.slice(1);
  return slug(labels.join('.')) || 'gateway';
}

/** The slug when free, else slug-2, slug-3, … */
export function uniqueGatewayId(base: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  const root = slug(base) || 'gateway';
  if (!used.has(root)) return root;
  for (let n = 2; ; n += 1) {
    const candidate = `${root}-${n}`;
    if (!used.has(candidate)) return candidate;
  }
}
