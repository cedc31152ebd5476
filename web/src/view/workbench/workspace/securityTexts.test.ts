import { DEFAULT_SECURITY } from '../../../agent/workspaces/workspacesStore';
import { effectiveSecurity, executorIsStale } from './securityTexts';

test.each([
  ['0.5.9', true],
  ['0.6.0', false],
  ['0.6', false],
  ['0.6.0-beta.1', false],
  ['1.0.0', false],
  ['0.6.x', false],
  [null, true],
  ['', true],
])('executor %s is stale: %s', (version, stale) => {
  expect(executorIsStale(version)).toBe(stale);
});

test('effective security falls back from the inspection to the workspace, the defaults, the built-in', () => {
  const own = { ...DEFAULT_SECURITY, approvalMode: 'full' as const };
  const defaults = { ...DEFAULT_SECURITY, approvalMode: 'auto' as const };
  expect(effectiveSecurity(undefined, own, defaults)).toBe(own);
  expect(effectiveSecurity(undefined, undefined, defaults)).toBe(defaults);
  expect(effectiveSecurity(undefined, undefined, undefined)).toEqual(DEFAULT_SECURITY);
});
