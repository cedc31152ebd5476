import {
  clampBezel,
  displacementPixels,
  displacementProfile,
  displacementScales,
  MapCache,
  overrideNumber,
} from './refractionMath';
import { installRefraction } from './refraction';
import { glassControlOf } from './liquidGlass';

describe('refraction math', () => {
  test('the profile is normalised and computed once', () => {
    const p = displacementProfile();
    expect(p).toHaveLength(256);
    expect(Math.max(...p.map(Math.abs))).toBeCloseTo(1, 10);
    expect(displacementProfile()).toBe(p);
  });

  test('presets, overrides and scales', () => {
    expect(overrideNumber('', 15)).toBe(15);
    expect(overrideNumber(' 7 ', 15)).toBe(7);
    expect(overrideNumber('abc', 15)).toBe(15);
    expect(clampBezel(22, 20, 100)).toBe(9);
    expect(clampBezel(1, 200, 200)).toBe(2);
    expect(displacementScales(24, 0)).toEqual([48]);
    const [r, g, b] = displacementScales(22, 0.2);
    expect([r, g, b].map((v) => +v!.toFixed(3))).toEqual([+(44 * 1.044).toFixed(3), 44, +(44 * 0.956).toFixed(3)]);
  });

  test('the map points inwards near the edges and is neutral in the middle and outside', () => {
    const w = 40;
    const px = displacementPixels(w, 40, 8, 10, 0);
    const at = (x: number, y: number) => [px[(y * w + x) * 4]!, px[(y * w + x) * 4 + 1]!];
    expect(at(20, 20)).toEqual([128, 128]);
    const [leftRed] = at(2, 20);
    expect(leftRed).toBeGreaterThan(128);
    const [rightRed] = at(37, 20);
    expect(rightRed).toBeLessThan(128);
    expect(at(0, 0)).toEqual([128, 128]);
  });

  test('the map cache keeps 48 entries and refreshes hits', () => {
    const cache = new MapCache<number>(48);
    for (let i = 0; i < 48; i++) cache.set(`k${i}`, i);
    cache.get('k0');
    cache.set('k48', 48);
    expect(cache.keys()).not.toContain('k1');
    expect(cache.keys()).toContain('k0');
    expect(cache.keys()).toHaveLength(48);
  });
});

describe('glass helpers', () => {
  test('with refraction off in storage no element gets a backdrop filter', async () => {
    localStorage.setItem('quorvik.refraction', 'off');
    document.documentElement.setAttribute('data-theme', 'liquid-glass');
    document.documentElement.setAttribute('data-form-factor', 'phone');
    document.body.innerHTML = '<div data-refract="bar" style="width:100px;height:40px"></div>';
    const stop = installRefraction();
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect((document.querySelector('[data-refract]') as HTMLElement).style.getPropertyValue('backdrop-filter')).toBe(
      '',
    );
    stop();
    document.documentElement.removeAttribute('data-theme');
    document.documentElement.removeAttribute('data-form-factor');
  });

  test('aria-disabled and disabled controls get no glass state', () => {
    document.body.innerHTML =
      '<button class="control-glass" aria-disabled="true"><span id="a">a</span></button><button class="control-glass" disabled id="b"></button><div class="control-glass" id="c"></div>';
    expect(glassControlOf(document.getElementById('a'))).toBeNull();
    expect(glassControlOf(document.getElementById('b'))).toBeNull();
    expect(glassControlOf(document.getElementById('c'))?.id).toBe('c');
  });
});

describe('glass support', () => {
  test.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X)', true, 'off'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', true, null],
    ['Mozilla/5.0 (X11; Linux x86_64)', false, 'off'],
  ])('%s with backdrop support %s gives data-glass %s', async (ua, supports, expected) => {
    const { applyGlassSupport } = await import('./glassSupport');
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    vi.stubGlobal('CSS', { supports: () => supports });
    applyGlassSupport();
    expect(document.documentElement.getAttribute('data-glass')).toBe(expected);
    vi.unstubAllGlobals();
  });
});
