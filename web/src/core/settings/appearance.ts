import { getCapabilities } from '../host/nativeHost';
import { applyFonts, applyTextSizes } from './fonts';
import { applySystemBars } from './systemBars';
import { applyBrand, applyColorScheme, applyVisualTheme } from './theme';
import { followCodexLayout } from './titleBar';
import type { UiSettings } from './uiSettings';
import { applyViewport, applyWebviewZoom } from './zoom';

let lastSignature: string | null = null;

/** Re-applies the appearance only when one of its ten inputs changed. */
export function applyAppearance(state: UiSettings): void {
  if (typeof document === 'undefined') return;
  const family = getCapabilities().family;
  const signature = [
    state.theme,
    state.visualTheme,
    state.brand,
    state.bodyFontSize,
    state.codeFontSize,
    state.uiFont,
    state.codeFont,
    state.uiZoom,
    state.pinchZoom,
    family,
  ].join('|');
  if (signature === lastSignature) return;
  lastSignature = signature;
  applyColorScheme(state.theme, applySystemBars);
  applyVisualTheme(state.visualTheme, family, followCodexLayout);
  applyBrand(state.brand);
  applyTextSizes(state.bodyFontSize, state.codeFontSize);
  applyFonts(state.uiFont, state.codeFont);
  applySystemBars();
  void applyWebviewZoom(state.uiZoom, family);
  applyViewport(state.pinchZoom, family);
}
