/** The upstream refused the key (HTTP 401 or 403 on a key-checked endpoint). */
export class GatewayAuthError extends Error {
  constructor(readonly detail: string) {
    super(detail);
    this.name = 'GatewayAuthError';
  }
}

/** A probe saw the key refused; it ends the whole probe job. */
export class GatewayProbeAuthError extends GatewayAuthError {
  constructor(detail: string) {
    super(detail);
    this.name = 'GatewayProbeAuthError';
  }
}

/** A plain-http address on a public host was given without the user's confirmation. */
export class GatewayInsecureUrlError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'GatewayInsecureUrlError';
  }
}
