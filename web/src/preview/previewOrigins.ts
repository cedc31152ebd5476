// The outside origins a preview page may load from. The native preview policy is generated from the
// same file, so what the page is allowed and what the model is told cannot drift apart.
import originsJson from './previewOrigins.json';

export interface PreviewOrigins {
  /** Scripts, styles and fonts of page libraries. */
  scriptCdns: string[];
  /** The utility-CSS framework's own CDN; kit pages compile their classes instead. */
  utilityCssCdn: string;
  /** Web-font style sheets. */
  fontStylesheet: string;
  /** The font files those style sheets point to. */
  fontFiles: string;
}

export const PREVIEW_ORIGINS: PreviewOrigins = originsJson;
