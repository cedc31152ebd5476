import { previewDocId } from './previewDocs';

describe('previewDocId', () => {
  it.each([
    ['conv-1', 'call_2', 'v_conv-1_call_2'],
    ['a.b:c', 'x/y z', 'v_abc_xyz'],
    ['0123456789'.repeat(5), 't', 'v_' + '0123456789'.repeat(5).slice(-32) + '_t'],
    ['', '', 'v__'],
  ])('(%s, %s) -> %s', (a, b, id) => {
    expect(previewDocId(a, b)).toBe(id);
    expect(id).toMatch(/^[A-Za-z0-9_-]{1,80}$/);
  });
});
