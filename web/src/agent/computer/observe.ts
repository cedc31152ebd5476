/** The looking actions: snapshot, screenshot, wait_for, and the probe and apps reports. */
import type { ToolImage, ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { guiCommands, type GuiScreenshot, type GuiSnapshot, type RunningApp } from './commands';
import { isTargetGranted } from './grants';
import { appTier, isSystemShellApp } from './names';
import { askFullScreen } from './prompts';
import { guiFailure, guiSuccess, lines, nativeFailure } from './results';
import {
  displayName,
  isIdentified,
  probeLacksPermission,
  snapshotMemoryKey,
  targetOfApp,
  type GuiTarget,
  type ComputerMemory,
} from './state';
import { guiAllowSelf, isOwnWindow, num, str } from './targets';

function treeGuidance(snapshot: GuiSnapshot): string {
  const r = snapshot.refs - snapshot.window_refs;
  if (snapshot.windows === 0)
    return (
      'This app **exposes no window at all to the accessibility API** (only what it shows outside its windows, such as a tray or status menu, is listed) — its UI content cannot be read; `screenshot(app=…)` still captures its window when the window manager knows it, and falls back to the full screen otherwise.\n' +
      'Note: this does not mean it has no window open; it most likely does. All you can see here are the items it exposes outside its windows — **do not mistake them for page content**. To see what it shows, take a screenshot, or use region to frame the area it occupies.'
    );
  if (r <= 0)
    return 'This app **exposes no actionable UI structure** (only the window itself, not even a button) — typically a custom-drawn UI, a Canvas, or an Electron app without accessibility enabled. Semantic actions are useless here; pixels are the only route: screenshot to find the position → click its center → **screenshot again to confirm**. Such apps also cannot verify whether a click landed, so prove every step with a screenshot instead of assuming "action succeeded".';
  if (r <= 8)
    return `Only ${r} element(s) remain once the window itself is excluded, so this tree is **very likely incomplete** — the control you need is probably not in it. Check the list below first; if it is not there, go straight to the pixel route instead of searching the tree repeatedly.`;
  return "Use semantic actions like press / set_value / toggle with the #ref (more reliable than pixel clicks). When press does not apply, pass the same ref to click or scroll — it acts on the element's centre and needs no screenshot. @x,y is that centre in screen coordinates, shown for orientation only: do not pass it as click x / y (those are pixels on a screenshot).";
}

function snapshotNotes(snapshot: GuiSnapshot): string[] {
  const notes: string[] = [];
  if (snapshot.modal)
    notes.push(
      'A modal dialog is open: only its elements are listed — what is behind it cannot be clicked until it is closed.',
    );
  notes.push(
    'Lines read `role "name" #ref @centerX,centerY ="value" [state] — "its own text"`; the part after — is the text inside that element (unread counts, times, previews) — read numbers from it instead of taking screenshots. Refs stay the same across snapshots while that part of the UI is not rebuilt; after an action, the lines marked * in its result carry the refs to use.',
  );
  if (snapshot.text.includes('[offscreen]'))
    notes.push(
      'Elements marked [offscreen] are scrolled out of view: press still works on them, but before click use scroll_into_view (or scroll its list).',
    );
  if (/snapshot with ref=e\d+ to expand/.test(snapshot.text))
    notes.push(
      'The tree did not fit, so deeper branches are folded: a line ending in "(+N inside; snapshot with ref=eN to expand)" hides N lines — call snapshot with that ref to read them, or use query to jump to a control by its text.',
    );
  if (snapshot.other_windows)
    notes.push(
      `${snapshot.other_windows} other window(s) are listed on one line each, not expanded — pass window="part of its title" to read one.`,
    );
  return notes;
}

const imageOf = (shot: GuiScreenshot, alt: string): ToolImage => ({
  url: `data:${shot.mime};base64,${shot.base64}`,
  detail: 'high',
  alt,
});

const SNAPSHOT_KEYS = ['interactive_only', 'max_depth', 'max_chars', 'window', 'ocr'] as const;

export async function readGuiSnapshot(
  memory: ComputerMemory,
  args: Record<string, unknown>,
  session: string,
  target: GuiTarget,
): Promise<ToolResult> {
  const query = str(args.query)?.trim() || undefined;
  const ref = str(args.ref) || undefined;
  const app = str(args.app) || target.name || undefined;
  const kept: Record<string, unknown> = {};
  for (const k of SNAPSHOT_KEYS) if (args[k] !== undefined) kept[k] = args[k];
  const request = { app, pid: target.pid, ...kept, query, ref, offset: ref ? num(args.offset) : undefined };
  const shotPromise =
    args.with_image === true && isIdentified(target)
      ? guiCommands.screenshot({ app, pid: target.pid }).catch(() => null)
      : Promise.resolve(null);
  let snapshot: GuiSnapshot;
  try {
    snapshot = await guiCommands.snapshot(request);
  } catch (error) {
    await shotPromise;
    return nativeFailure(error, 'Failed to read the UI structure: ');
  }
  const shot = await shotPromise;
  const state = memory.sessionState(session);
  if (!query && !ref) {
    const owner: GuiTarget = isIdentified(target)
      ? target
      : { name: snapshot.app, ...(typeof snapshot.pid === 'number' ? { pid: snapshot.pid } : {}), aliases: [] };
    memory.snapshotMemory.set(snapshotMemoryKey(session, owner), {
      text: snapshot.text,
      args: kept,
      readouts: snapshot.readouts,
    });
  }
  if (shot) state.latestFrameId = shot.frame_id;
  const pidPart = typeof snapshot.pid === 'number' ? ` (pid ${snapshot.pid})` : '';
  let header = `App: ${snapshot.app}${pidPart} | ${snapshot.refs} actionable element(s)`;
  if (snapshot.refs !== 0) header += ` (${snapshot.editable} editable, ${snapshot.window_refs} window(s) themselves)`;
  if (query) header += ` | filtered by "${query}"`;
  if (ref) header += ` | subtree of ${ref}`;
  if (snapshot.windows === 0 && !ref) {
    const probe = await memory.probeGui();
    return guiFailure(
      lines(
        `Cannot read the UI of "${snapshot.app}": it **exposes no window to the accessibility API**.`,
        treeGuidance(snapshot),
        probeLacksPermission(probe) ? probe.note : '',
        'The tree below is what the app exposes outside its windows (not its page content); use it only to find commands:',
        snapshot.text,
      ),
    );
  }
  let guidance = '';
  if (query)
    guidance =
      snapshot.refs - snapshot.window_refs <= 0
        ? `No element matches "${query}". Try a shorter or different word, or snapshot without query to see the whole tree.`
        : treeGuidance(snapshot);
  else if (!ref) guidance = treeGuidance(snapshot);
  let content = lines(header, guidance, ...snapshotNotes(snapshot), snapshot.text);
  const result: ToolResult = { ok: true, content };
  if (shot) {
    content += `\n\nWindow screenshot attached (${shot.width}×${shot.height}; pixel coordinates on it can be used with click).`;
    result.content = content;
    result.images = [imageOf(shot, `[window screenshot of ${snapshot.app} omitted]`)];
  }
  return result;
}

export async function takeGuiScreenshot(
  args: Record<string, unknown>,
  session: string,
  context: ToolContext,
  named: GuiTarget | null,
  foreground: RunningApp | null | undefined,
): Promise<ToolResult> {
  const memory = context.services.computerMemory;
  const state = memory.sessionState(session);
  const ref = str(args.ref) || undefined;
  const region =
    !ref && Array.isArray(args.region) && args.region.length === 4 ? args.region.map((v) => Number(v)) : undefined;
  let frame: number | undefined;
  if (region) {
    frame = state.latestFrameId;
    if (frame === undefined)
      return guiFailure(
        'region is a rectangle in pixels on your most recent screenshot, and there is none yet. Nothing was sent. Take a screenshot of the app first, or pass ref to zoom straight into an element from the tree.',
        'retry',
      );
  }
  // Asked for the whole display (without a region or ref), that is what is captured, even with an app named.
  const fullScreen = args.full_screen === true && !region && !ref;
  let windowTarget: GuiTarget | null = fullScreen ? null : named;
  if (!windowTarget && !fullScreen) {
    const front =
      foreground === undefined ? ((await memory.listRunningApps(true)).find((a) => a.foreground) ?? null) : foreground;
    if (front) {
      const candidate = targetOfApp(front);
      if (
        isTargetGranted(memory, session, candidate) &&
        !isSystemShellApp(candidate.name) &&
        !(await isOwnWindow(memory, candidate.name, candidate.pid))
      )
        windowTarget = candidate;
    }
  }
  if (!windowTarget) {
    if (!(await askFullScreen(context, session)))
      return guiFailure(
        "The user declined a full-screen capture. Capture a granted app's window instead (screenshot with app), or read it with snapshot.",
        'other_route',
      );
  } else if (!isTargetGranted(memory, session, windowTarget)) {
    return guiFailure(
      `"${displayName(windowTarget)}" is not among the apps granted in this session. Add it with request_access, or screenshot a granted app.`,
      'request_access',
    );
  }
  let shot: GuiScreenshot;
  try {
    shot = await guiCommands.screenshot({
      region,
      frame,
      region_ref: ref,
      app: windowTarget ? str(args.app) || windowTarget.name || undefined : undefined,
      pid: windowTarget?.pid,
      include_self: guiAllowSelf(),
    });
  } catch (error) {
    return nativeFailure(error, 'Screenshot failed: ');
  }
  state.latestFrameId = shot.frame_id;
  const name = windowTarget ? displayName(windowTarget) : '';
  const screen = `(screen ${shot.logical_x},${shot.logical_y} ${shot.logical_width}×${shot.logical_height})`;
  let p: string;
  if (region || ref)
    p = `${ref ? `around ${ref}` : 'a region'} of ${windowTarget ? `"${name}"` : 'the screen'} ${screen}`;
  else if (windowTarget && shot.window_found)
    p = `the window of "${name}" ${shot.logical_width}×${shot.logical_height} (at ${shot.logical_x},${shot.logical_y})`;
  else p = `full screen ${shot.logical_width}×${shot.logical_height}`;
  const content = lines(
    `Screenshot taken: ${p}; the image sent to you is ${shot.width}×${shot.height}.`,
    '**Give coordinates (click x / y, and region for a closer look) as pixel positions on this image**; the conversion to the screen is done locally.',
    'To act on something that is in the accessibility tree, pass its ref instead of coordinates. If the window moves or is resized, coordinates from this image are refused — take a new screenshot then.',
    !region &&
      !ref &&
      'If small text is hard to read, re-shoot that part with region (x, y, w, h in pixels on this image) or with ref of the element.',
    windowTarget &&
      (shot.window_found || region || ref) &&
      "Only this window's area is in the image; windows covering it appear in it too.",
    windowTarget &&
      !shot.window_found &&
      !region &&
      !ref &&
      `Note: a window for "${name}" could not be located, so **this is a full-screen fallback**. Its window is most likely somewhere in the image; once you recognize it, re-shoot that part with region and base later coordinates on that image.`,
    !windowTarget &&
      'This is the main display and may include apps the user did not grant — do not relay information unrelated to the task.',
  );
  return { ok: true, content, images: [imageOf(shot, `[screenshot omitted: ${p}]`)] };
}

export async function waitForElement(args: Record<string, unknown>, target: GuiTarget): Promise<ToolResult> {
  const text = (str(args.text) || str(args.value) || '').trim();
  const ref = str(args.ref) || undefined;
  if (!text && !ref)
    return guiFailure('wait_for requires text (the label or value to wait for), or ref with gone=true.', 'retry');
  const gone = args.gone === true;
  let answer;
  try {
    answer = await guiCommands.waitFor({
      app: str(args.app) || target.name || undefined,
      pid: target.pid,
      text: text || undefined,
      ref,
      gone: gone || undefined,
      timeout_ms: num(args.timeout_ms),
    });
  } catch (error) {
    return nativeFailure(error, 'wait_for failed: ');
  }
  const label = ref ?? `"${text}"`;
  if (answer.met)
    return guiSuccess(
      lines(
        gone ? `${label} is gone after ${answer.waited_ms} ms.` : `${label} appeared after ${answer.waited_ms} ms.`,
        answer.line,
      ),
    );
  return guiFailure(
    `${label} did not ${gone ? 'disappear' : 'appear'} within ${answer.waited_ms} ms. Take a snapshot to see what is on screen instead of waiting longer.`,
    'observe',
  );
}

export async function probeReport(memory: ComputerMemory): Promise<ToolResult> {
  const probe = await memory.probeGui();
  const granted = (b: boolean) => (b ? 'granted' : 'not granted');
  const content = lines(
    `Platform: ${probe.platform}`,
    `Available: ${probe.available ? 'yes' : 'no'}`,
    `Accessibility permission: ${granted(probe.accessibility)}`,
    `Screen Recording permission: ${granted(probe.screen_recording)}`,
    `Screenshots can be filtered per app: ${probe.can_filter_apps ? 'yes' : 'no (full-screen capture, may include content from apps that were not granted)'}`,
    probe.note,
    probe.settings_url && `System Settings deep link: ${probe.settings_url}`,
  );
  return { ok: probe.available, content };
}

export async function appsReport(memory: ComputerMemory): Promise<ToolResult> {
  const apps = (await memory.listRunningApps(true)).filter((app) => app.regular !== false || app.foreground);
  if (apps.length === 0)
    return guiFailure(
      'No apps could be listed. Most likely the accessibility service is not reachable; run probe first.',
      'ask_user',
    );
  const rows = apps.map((app) => {
    const tier = appTier(app.name);
    const tierText = tier === 'read' ? ' (read-only tier)' : tier === 'click' ? ' (click-only tier)' : '';
    return `${app.foreground ? '● ' : '  '}${app.name}${app.pid ? ` (pid ${app.pid})` : ''}${tierText}`;
  });
  return guiSuccess(
    lines(
      `${apps.length} app(s) (● = current foreground):`,
      ...rows,
      'The display name and the program name can differ (a localized name, or a name the app gives itself): use the display name or pid to act on the UI, and the desktop entry id or program name to launch the app.',
    ),
  );
}
