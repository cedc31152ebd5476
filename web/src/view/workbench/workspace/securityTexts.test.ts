import { DEFAULT_SECURITY } from '../../../agent/workspaces/workspacesStore';
import { dockedPanelWidth, effectiveSecurity, executorIsStale, securitySummaryText } from './securityTexts';

test.each([
  // row, file viewer, preference -> max, width
  [1100, true, 380, 412, 380],
  [1100, true, 500, 412, 412],
  [900, true, 560, 320, 320],
  [900, true, 100, 320, 320],
  [1400, false, 900, 560, 560],
  [1400, false, 200, 560, 320],
  [null, true, 450.6, 560, 451],
])('row %s, viewer %s, preference %s: max %i, width %i', (row, viewer, preference, max, width) => {
  expect(dockedPanelWidth(row, viewer, preference)).toEqual({ max, width });
});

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

test('the summary names the approval mode and, when asked, the sandbox', () => {
  const settings = { ...DEFAULT_SECURITY, approvalMode: 'auto' as const };
  expect(securitySummaryText(settings, false)).toBe('Approve for me');
  expect(securitySummaryText(settings, true)).toBe('Approve for me · Workspace write');
});

test('effective security falls back from the inspection to the workspace, the defaults, the built-in', () => {
  const own = { ...DEFAULT_SECURITY, approvalMode: 'full' as const };
  const defaults = { ...DEFAULT_SECURITY, approvalMode: 'auto' as const };
  expect(effectiveSecurity(undefined, own, defaults)).toBe(own);
  expect(effectiveSecurity(undefined, undefined, defaults)).toBe(defaults);
  expect(effectiveSecurity(undefined, undefined, undefined)).toEqual(DEFAULT_SECURITY);
});
