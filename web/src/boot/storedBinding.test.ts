import { describe, expect, test } from 'vitest';
import type { TurnSettings } from '../agent';
import type { BindingSource } from '../model/catalog/binding';
import { rebindToStoredBinding } from './storedBinding';

const source: BindingSource = {
  currentUser: () => undefined,
  groups: () => [],
  gatewayModel: () => undefined,
  taskModelOverrides: () => undefined,
};

const last: TurnSettings = {
  model: 'm1',
  groupCode: 'g1',
  params: { system_prompt: 'be brief' },
  effortSetting: 'low',
  visualLevel: 'off',
  localRuntime: true,
};

describe('the last settings brought to the stored binding', () => {
  test('another stored model, group and effort replace the model fields; the rest rides along', () => {
    const rebind = rebindToStoredBinding(source, () => [
      { id: 'other', modelBinding: { model: 'x', groupCode: 'y', at: 1 } },
      { id: 's', modelBinding: { model: 'm2', groupCode: 'g2', effort: 'high', at: 2 } },
    ]);
    const next = rebind('s', last);
    expect(next).toMatchObject({
      model: 'm2',
      groupCode: 'g2',
      effortSetting: 'high',
      visualLevel: 'off',
      localRuntime: true,
      params: { system_prompt: 'be brief' },
    });
    expect(last.model).toBe('m1');
  });

  test.each([
    ['no row for the conversation', []],
    ['a row without a binding', [{ id: 's' }]],
    [
      'the binding the settings already have',
      [{ id: 's', modelBinding: { model: 'm1', groupCode: 'g1', effort: 'low', at: 1 } }],
    ],
  ])('%s leaves the same settings', (_name, rows) => {
    expect(rebindToStoredBinding(source, () => rows)('s', last)).toBe(last);
  });
});
