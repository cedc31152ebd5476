import { chooseLayoutVariant } from './layoutVariants';
import { handleShellShortcut } from './shortcuts';
import { chatColumnWidth, historyNavigation, summaryMode, workbenchGeometry } from './workbenchGeometry';

describe('layout variants and geometry', () => {
  test.each([
    ['codex', 'desktop', 'codex', false],
    ['codex', 'phone', 'codex', true],
    ['liquid-glass', 'desktop', 'workbench', false],
    ['anything', 'desktop', 'workbench', false],
  ] as const)('theme %s on %s uses the %s variant', (theme, formFactor, id, codexPhone) => {
    const choice = chooseLayoutVariant(theme, formFactor);
    expect(choice.variant.id).toBe(id);
    expect(choice.codexPhone).toBe(codexPhone);
  });

  test('liquid glass on a phone gets the floating chrome', () => {
    expect(chooseLayoutVariant('liquid-glass', 'phone').phoneChrome).toBe('floating');
    expect(chooseLayoutVariant('codex', 'phone').phoneChrome).toBe('grid');
    expect(chooseLayoutVariant('codex', 'tablet').mobileChrome).toBe(false);
  });

  test('chat column, margins and summary modes', () => {
    expect(chatColumnWidth(1280)).toBe(768);
    expect(summaryMode(1280)).toBe('reserve');
    expect(chatColumnWidth(2000)).toBe(960);
    expect(summaryMode(2000)).toBe('float');
    expect(summaryMode(900)).toBe('hidden');
    const narrow = workbenchGeometry({ viewport: 900, sidebarWidth: 275, sidePaneWidth: 360 });
    expect(narrow.overlay).toBe(true);
    expect(workbenchGeometry({ viewport: 1556, sidebarWidth: 275, sidePaneWidth: 0 })).toMatchObject({
      overlay: false,
      chatWidth: 1280,
      sideMargin: 256,
    });
  });

  test.each([
    // viewport, sidebar, side pane, docked viewer → overlay, main, chat
    [1600, 275, 0, 560, false, 1324, 760],
    [1100, 275, 0, 560, true, 1100, 536],
    [900, 275, 0, 0, false, 624, 624],
    [1600, 275, 360, 560, false, 1324, 396],
  ])(
    'viewport %i, sidebar %i, side pane %i and docked viewer %i',
    (viewport, sidebarWidth, sidePaneWidth, viewerWidth, overlay, mainWidth, chatWidth) => {
      expect(workbenchGeometry({ viewport, sidebarWidth, sidePaneWidth, viewerWidth })).toMatchObject({
        overlay,
        mainWidth,
        chatWidth,
      });
    },
  );

  test('history buttons', () => {
    expect(historyNavigation(0, 3)).toEqual({ canBack: false, canForward: true });
    expect(historyNavigation(2, 3)).toEqual({ canBack: true, canForward: false });
  });
});

describe('shell shortcuts', () => {
  function actions() {
    const calls: string[] = [];
    let zoom = 1;
    return {
      calls,
      actions: {
        toggleSidebar: () => calls.push('sidebar'),
        back: () => calls.push('back'),
        forward: () => calls.push('forward'),
        newChat: () => calls.push('new'),
        zoom: (next: number) => {
          zoom = next;
          calls.push(`zoom ${next}`);
        },
        currentZoom: () => zoom,
        quickOpen: () => calls.push('quick open'),
        toggleSidePane: () => calls.push('side pane'),
        onChatRoute: () => chatRoute,
      },
    };
  }
  let chatRoute = true;

  test.each([
    [{ key: 'b', ctrlKey: true }, 'sidebar'],
    [{ key: '\\', metaKey: true }, 'sidebar'],
    [{ key: 'n', ctrlKey: true }, 'new'],
    [{ key: '[', ctrlKey: true }, 'back'],
    [{ key: ']', ctrlKey: true }, 'forward'],
    [{ key: '=', ctrlKey: true }, 'zoom 1.1'],
    [{ key: '-', ctrlKey: true }, 'zoom 0.9'],
  ])('%o runs %s and prevents the default', (init, expected) => {
    const { calls, actions: a } = actions();
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true });
    expect(handleShellShortcut(event, a)).toBe(true);
    expect(event.defaultPrevented).toBe(true);
    expect(calls).toEqual([expected]);
  });

  test.each([
    ['Mod+P opens quick open', { key: 'p', ctrlKey: true }, true, ['quick open']],
    ['Mod+P opens quick open off the chat too', { key: 'p', metaKey: true }, false, ['quick open']],
    ['Mod+Shift+P is not quick open', { key: 'P', ctrlKey: true, shiftKey: true }, true, []],
    [
      'Mod+Alt+B toggles the side pane on a chat route',
      { key: 'b', code: 'KeyB', ctrlKey: true, altKey: true },
      true,
      ['side pane'],
    ],
    ['Mod+Alt+B as macOS types it', { key: '∫', code: 'KeyB', metaKey: true, altKey: true }, true, ['side pane']],
    ['Mod+Alt+B does nothing off the chat', { key: 'b', code: 'KeyB', ctrlKey: true, altKey: true }, false, []],
    [
      'Mod+Alt+Shift+B is no shortcut',
      { key: 'B', code: 'KeyB', ctrlKey: true, altKey: true, shiftKey: true },
      true,
      [],
    ],
  ])('%s', (_, init, onChat, expected) => {
    chatRoute = onChat;
    const { calls, actions: a } = actions();
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true });
    expect(handleShellShortcut(event, a)).toBe(expected.length > 0);
    expect(event.defaultPrevented).toBe(expected.length > 0);
    expect(calls).toEqual(expected);
  });

  test('Mod+[ inside the composer does not navigate; plain keys are not shortcuts', () => {
    const { calls, actions: a } = actions();
    const area = document.createElement('textarea');
    document.body.appendChild(area);
    const event = new KeyboardEvent('keydown', { key: '[', ctrlKey: true, bubbles: true, cancelable: true });
    area.dispatchEvent(event);
    expect(handleShellShortcut(event, a)).toBe(false);
    expect(handleShellShortcut(new KeyboardEvent('keydown', { key: 'b' }), a)).toBe(false);
    expect(handleShellShortcut(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, shiftKey: true }), a)).toBe(
      false,
    );
    expect(calls).toEqual([]);
    area.remove();
  });
});

describe('terminal shortcuts', () => {
  const base = {
    toggleSidebar: () => undefined,
    back: () => undefined,
    forward: () => undefined,
    newChat: () => undefined,
    zoom: () => undefined,
    currentZoom: () => 1,
  };

  test.each([
    [{ key: '`', ctrlKey: true }, true, true],
    [{ key: '`', code: 'Backquote', ctrlKey: true, shiftKey: true }, true, true],
    [{ key: 'j', ctrlKey: true }, true, true],
    [{ key: 'J', metaKey: true }, true, true],
    // Cmd+` is the window switcher's, and Alt changes both
    [{ key: '`', metaKey: true }, true, false],
    [{ key: '`', ctrlKey: true, altKey: true }, true, false],
    [{ key: 'j', ctrlKey: true, altKey: true }, true, false],
    [{ key: 'j', ctrlKey: true, shiftKey: true }, true, false],
    // no shell, or not a chat route: the key is left alone
    [{ key: '`', ctrlKey: true }, false, false],
    [{ key: 'j', ctrlKey: true }, false, false],
  ])('%o with the terminal available=%s toggles: %s', (init, available, toggles) => {
    let toggled = 0;
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true });
    const handled = handleShellShortcut(event, {
      ...base,
      toggleTerminal: () => toggled++,
      terminalAvailable: () => available,
    });
    expect(handled).toBe(toggles);
    expect(event.defaultPrevented).toBe(toggles);
    expect(toggled).toBe(toggles ? 1 : 0);
  });
});
