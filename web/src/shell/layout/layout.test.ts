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
      },
    };
  }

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
