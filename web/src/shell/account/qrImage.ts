/** The sign-in link as a QR image: margin 4, 432 px wide, error correction M, black on white. */
export async function qrImageDataUrl(text: string): Promise<string> {
  // Loaded here: only the QR sign-in draws one, and the encoder is not small.
  const { default: QRCode } = await import('qrcode');
  // SVG needs no canvas, so the same code draws in the web view and in tests.
  const svg = await QRCode.toString(text, {
    type: 'svg',
    margin: 4,
    width: 432,
    errorCorrectionLevel: 'M',
    color: { dark: '#000000ff', light: '#ffffffff' },
  });
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}
