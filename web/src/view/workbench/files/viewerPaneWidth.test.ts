import {
  dockedPanelStoredWidth,
  escapeClosesViewer,
  fileViewerPaneWidth,
  openDockedPanel,
  otherDockedPanelCost,
  type DockedPanelKind,
} from './viewerPaneWidth';

describe('docked file viewer width', () => {
  test.each([
    // stored, row, other cost → width, max
    ['unset, row not measured yet', undefined, undefined, 0, 560, 880],
    ['unset takes 46 % of a 1,200 row', undefined, 1200, 0, 552, 836],
    ['unset stops at 560 on a wide row', undefined, 2000, 0, 560, 880],
    ['unset on a narrow row is raised to 320', undefined, 600, 0, 320, 320],
    ['stored, row not measured: only the 880 cap', 700, undefined, 0, 700, 880],
    ['stored within the room', 700, 1600, 0, 700, 880],
    ['stored above the room', 880, 1200, 0, 836, 836],
    ['stored below the minimum', 200, 1600, 0, 320, 880],
    ['the other panel eats the room; 320 stays', 700, 1200, 516, 320, 320],
    ['the other panel leaves 600', 700, 1600, 636, 600, 600],
    ['a fractional row does not overshoot', undefined, 1000.6, 0, 460, 636],
    ['a non-finite preference counts as unset', Number.NaN, 2000, 0, 560, 880],
  ])('%s', (_, stored, rowWidth, otherCost, width, max) => {
    expect(fileViewerPaneWidth({ stored, rowWidth, otherCost })).toEqual({ width, min: 320, max });
  });
});

describe('the other docked panel beside the viewer', () => {
  test.each<[string, boolean, number | undefined, DockedPanelKind | null, number | undefined, number]>([
    ['no panel open', true, 1200, null, undefined, 0],
    ['not on the desktop', false, 1600, 'terminal', 520, 0],
    ['row not measured', true, undefined, 'terminal', 520, 0],
    // 1,200 − 360 − 4 − 324 = 512 of room: the terminal's 520 is cut to it, plus the separator.
    ['terminal cut to the room left beside the viewer', true, 1200, 'terminal', 520, 516],
    ['terminal within the room', true, 1600, 'terminal', 520, 524],
    ['workspace capped at 560', true, 2400, 'workspace', 900, 564],
    ['visual cut to row − 688', true, 1920, 'visual', 1400, 1236],
    ['board raised to its 340 minimum', true, 1600, 'board', 300, 344],
    ['unknown stored width uses the minimum', true, 1600, 'visual', undefined, 344],
  ])('%s', (_, desktop, rowWidth, panel, stored, cost) => {
    expect(otherDockedPanelCost({ desktop, rowWidth, panel, stored })).toBe(cost);
  });

  test('the open panel and its stored width come from the settings', () => {
    const settings = {
      workspacePanelOpen: false,
      terminalPanelOpen: false,
      visualPanelOpen: true,
      boardPanelOpen: false,
      visualPanelWidth: 720,
      terminalPanelWidth: 520,
    };
    expect(openDockedPanel(settings)).toBe('visual');
    expect(dockedPanelStoredWidth(settings, 'visual')).toBe(720);
    expect(openDockedPanel({ ...settings, visualPanelOpen: false })).toBeNull();
    expect(dockedPanelStoredWidth(settings, null)).toBeUndefined();
    expect(dockedPanelStoredWidth({ boardPanelWidth: 'wide' }, 'board')).toBeUndefined();
  });

  test('end to end: a terminal beside a viewer on a 1,600 row', () => {
    const cost = otherDockedPanelCost({ desktop: true, rowWidth: 1600, panel: 'terminal', stored: 700 });
    // The terminal keeps 700 (room 912); the viewer gets 1,600 − 364 − 704 = 532 at most.
    expect(cost).toBe(704);
    expect(fileViewerPaneWidth({ stored: 800, rowWidth: 1600, otherCost: cost })).toEqual({
      width: 532,
      min: 320,
      max: 532,
    });
  });
});

describe('Escape and the viewer', () => {
  afterEach(() => document.body.replaceChildren());

  const press = (init: KeyboardEventInit, handled = false) => {
    const event = new KeyboardEvent('keydown', { cancelable: true, ...init });
    if (handled) event.preventDefault();
    return escapeClosesViewer(event);
  };

  test.each([
    ['plain Escape', { key: 'Escape' }, false, true],
    ['already handled', { key: 'Escape' }, true, false],
    ['another key', { key: 'Enter' }, false, false],
    ['with a modifier', { key: 'Escape', shiftKey: true }, false, false],
  ])('%s', (_, init, handled, closes) => {
    expect(press(init, handled)).toBe(closes);
  });

  test.each([
    ['a modal dialog', '<div aria-modal="true"></div>'],
    ['a popover dialog', '<div role="dialog"></div>'],
    ['a menu', '<div role="menu"></div>'],
  ])('is left to %s that is open', (_, html) => {
    document.body.innerHTML = html;
    expect(press({ key: 'Escape' })).toBe(false);
  });
});
