import { base64ToBytes, bytesToBase64, extForMime, imageDimensions, sniffImageMime } from './imageBytes';

const pad = (head: number[], length = 32) =>
  Uint8Array.from([...head, ...new Array(Math.max(0, length - head.length)).fill(0)]);

function jpeg(markers: [number, number[]][]): Uint8Array {
  const out = [255, 216];
  for (const [marker, body] of markers) out.push(255, marker, ...body);
  return Uint8Array.from([...out, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
}

describe('image bytes', () => {
  test.each([
    [pad([137, 80, 78, 71]), 'image/png'],
    [pad([255, 216, 255]), 'image/jpeg'],
    [pad([71, 73, 70, 56]), 'image/gif'],
    [pad([82, 73, 70, 70, 0, 0, 0, 0, 87, 69, 66, 80]), 'image/webp'],
    [pad([82, 73, 70, 70, 0, 0, 0, 0, 87, 65, 86, 69]), null],
    [pad([137, 80, 78, 71], 11), null],
  ])('sniffs %#', (bytes, mime) => {
    expect(sniffImageMime(bytes)).toBe(mime);
  });

  test('PNG and JPEG sizes; a progressive frame is measured, tables alone are not', () => {
    const png = pad([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 7, 208, 0, 0, 11, 184]);
    expect(imageDimensions(png)).toEqual({ width: 2000, height: 3000 });
    // APP0 (length 4) then SOF2 with height 300, width 400
    expect(
      imageDimensions(
        jpeg([
          [224, [0, 4, 0, 0]],
          [194, [0, 11, 8, 1, 44, 1, 144, 3]],
        ]),
      ),
    ).toEqual({ width: 400, height: 300 });
    expect(
      imageDimensions(
        jpeg([
          [196, [0, 4, 0, 0]],
          [196, [0, 4, 0, 0]],
        ]),
      ),
    ).toBeNull();
    expect(imageDimensions(pad([71, 73, 70, 56]))).toBeNull();
  });

  test('Base64 round trip across chunk boundaries and data-URL headers', () => {
    const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) % 256);
    const text = bytesToBase64(bytes);
    expect(base64ToBytes(text)).toEqual(bytes);
    expect([...base64ToBytes('data:image/png;base64,AQID\n BA==')]).toEqual([1, 2, 3, 4]);
    expect(extForMime('image/jpeg')).toBe('jpg');
  });
});
