import { describe, expect, it } from 'vitest';
import {
  clampPaneWidth,
  dockedPaneWidth,
  fitsContextColumn,
  mainColumnMinWidth,
  twoColumnHint,
  workspacePaneWidth,
} from './paneWidth';

describe('docked pane width rules', () => {
  it.each([
    { layoutMode: 'edit', viewerOpen: true, dockedPanelOpen: true, want: 546 },
    { layoutMode: 'chat', viewerOpen: true, dockedPanelOpen: false, want: 684 },
    { layoutMode: 'chat', viewerOpen: true, dockedPanelOpen: true, want: 1008 },
    { layoutMode: 'chat', viewerOpen: false, dockedPanelOpen: true, want: 684 },
    { layoutMode: 'chat', viewerOpen: false, dockedPanelOpen: false, want: 420 },
  ] as const)('mainColumnMinWidth %o', ({ want, ...input }) => {
    expect(mainColumnMinWidth(input)).toBe(want);
  });

  it.each([
    // the worked example: the room beside a 360 px chat column caps both width and maximum
    { preferred: 900, rowWidth: 1200, viewerVisible: false, want: { width: 836, max: 836 } },
    { preferred: 500, rowWidth: 1200, viewerVisible: false, want: { width: 500, max: 836 } },
    // the viewer takes 324 more; a row too small for even the minimum still gets the minimum
    { preferred: 900, rowWidth: 1200, viewerVisible: true, want: { width: 512, max: 512 } },
    { preferred: 900, rowWidth: 500, viewerVisible: false, want: { width: 320, max: 320 } },
    // no observed row yet: only the bounds apply; fractions round
    { preferred: 1500, rowWidth: undefined, viewerVisible: false, want: { width: 1200, max: 1200 } },
    { preferred: 100.6, rowWidth: undefined, viewerVisible: false, want: { width: 320, max: 1200 } },
    { preferred: 640.5, rowWidth: 3000, viewerVisible: false, want: { width: 641, max: 1200 } },
  ])('dockedPaneWidth $preferred in $rowWidth (viewer $viewerVisible)', ({ want, ...input }) => {
    expect(dockedPaneWidth({ ...input, min: 320, max: 1200 })).toEqual(want);
  });

  it('workspacePaneWidth keeps to 320..560', () => {
    expect(workspacePaneWidth({ preferred: 900, rowWidth: 3000, viewerVisible: false })).toEqual({
      width: 560,
      max: 560,
    });
    expect(workspacePaneWidth({ preferred: 10, viewerVisible: false })).toEqual({ width: 320, max: 560 });
  });

  it.each([
    { viewportWidth: 912, mainMinWidth: 420, fits: true },
    { viewportWidth: 911, mainMinWidth: 420, fits: false },
    { viewportWidth: 767, mainMinWidth: 420, fits: false },
    { viewportWidth: 768, mainMinWidth: 420, fits: false },
  ])('context column at $viewportWidth px', ({ viewportWidth, mainMinWidth, fits }) => {
    expect(fitsContextColumn({ viewportWidth, mainMinWidth })).toBe(fits);
  });

  it.each([
    { desktopBreakpoint: false, viewportWidth: 4000, ws: true, viewer: true, want: { key: 'tooNarrow' } },
    { desktopBreakpoint: true, viewportWidth: 900, ws: true, viewer: false, want: { key: 'tooNarrow' } },
    { desktopBreakpoint: true, viewportWidth: 1400, ws: false, viewer: false, want: { key: 'tooNarrow' } },
    {
      desktopBreakpoint: true,
      viewportWidth: 1400,
      ws: true,
      viewer: true,
      want: { key: 'collapse', occupants: ['workspacePanel', 'fileViewer'] },
    },
    {
      desktopBreakpoint: true,
      viewportWidth: 1400,
      ws: false,
      viewer: true,
      want: { key: 'collapse', occupants: ['fileViewer'] },
    },
  ])('twoColumnHint $viewportWidth ws=$ws viewer=$viewer', ({ ws, viewer, want, ...input }) => {
    expect(twoColumnHint({ ...input, workspacePanelVisible: ws, viewerVisible: viewer })).toEqual(want);
  });

  it.each([
    { value: 700, min: 320, max: 1200, want: 700 },
    { value: 100, min: 320, max: 1200, want: 320 },
    { value: 5000, min: 320, max: 1200, want: 1200 },
    { value: 900, min: 320, max: 1200, rowWidth: 1000, maxRatio: 0.6, want: 600 },
    // a ratio without a row width does not cap
    { value: 900, min: 320, max: 1200, maxRatio: 0.6, want: 900 },
    // the minimum wins over a row too small for it
    { value: 900, min: 320, max: 1200, rowWidth: 400, maxRatio: 0.5, want: 320 },
    { value: 400.4, min: 320, max: 1200, want: 400 },
  ])('clampPaneWidth %o', ({ want, ...input }) => {
    expect(clampPaneWidth(input)).toBe(want);
  });
});

test.each([
  // row, file viewer, preference -> max, width
  [1100, true, 380, 412, 380],
  [1100, true, 500, 412, 412],
  [900, true, 560, 320, 320],
  [900, true, 100, 320, 320],
  [1400, false, 900, 560, 560],
  [1400, false, 200, 560, 320],
  [null, true, 450.6, 560, 451],
])(
  'the workspace pane in a row of %s, viewer %s, preference %s: max %i, width %i',
  (row, viewer, preference, max, width) => {
    expect(workspacePaneWidth({ preferred: preference, rowWidth: row ?? undefined, viewerVisible: viewer })).toEqual({
      max,
      width,
    });
  },
);
