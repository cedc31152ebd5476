import { describe, expect, test } from 'vitest';
import {
  appTier,
  appWarning,
  isAuthPromptApp,
  isDangerExemptApp,
  isDangerousControlName,
  isSystemShellApp,
  tierOfNames,
} from './names';

describe('application tiers', () => {
  test.each([
    ['gnome-terminal-server', 'click'],
    ['Konsole', 'click'],
    ['xterm', 'click'],
    ['  XTerm  ', 'click'],
    ['Terminal - Settings', 'click'],
    ['kgx', 'click'],
    ['Code - Insiders', 'click'],
    ['Visual Studio Code', 'click'],
    ['sublime_text', 'click'],
    ['jetbrains-idea', 'click'],
    ['Qt Creator 12', 'click'],
    ['KDevelop', 'click'],
    ['GNOME Builder', 'click'],
    ['emacs-gtk', 'click'],
    ['终端', 'click'],
    ['Codex', 'full'],
    ['terminally online', 'full'],
    ['footprint', 'full'],
    ['gnome-calculator', 'full'],
    ['Firefox', 'full'],
    ['', 'full'],
  ])('%j is %s', (name, tier) => {
    expect(appTier(name)).toBe(tier);
  });

  test('a target takes the most restrictive tier of its names', () => {
    expect(tierOfNames(['Fixture', 'xterm'])).toBe('click');
    expect(tierOfNames(['Fixture', 'fixture'])).toBe('full');
  });
});

describe('warnings', () => {
  test.each([
    ['Terminal - Settings', 'clickTier'],
    ['konsole', 'clickTier'],
    ['google-chrome', 'browser'],
    ['Brave Browser', 'browser'],
    ['epiphany', 'browser'],
    ['谷歌浏览器', 'browser'],
    ['nautilus', 'fileManager'],
    ['Thunar', 'fileManager'],
    ['gnome-control-center', 'systemSettings'],
    ['Settings', 'systemSettings'],
    ['KeePassXC', 'credentials'],
    ['seahorse', 'credentials'],
    ['gedit', null],
    ['Marcus Arcade', null],
  ])('%j warns %s', (name, category) => {
    expect(appWarning(name)).toBe(category);
  });
});

describe('special names', () => {
  test.each([
    ['gcr-prompter', true, false],
    ['gnome-shell', true, true],
    ['pinentry-gnome3', true, false],
    ['polkit-kde-authentication-agent-1', true, false],
    ['plasmashell', false, true],
    ['openbox', false, true],
    ['gnome-shell-extension-prefs', false, false],
    ['pinentry-like-app', false, false],
  ])('%j: authentication prompt %s, system shell %s', (name, auth, shell) => {
    expect(isAuthPromptApp(name)).toBe(auth);
    expect(isSystemShellApp(name)).toBe(shell);
  });

  test.each([
    ['Delete', true],
    ['Delete draft', true],
    ['Buy now', true],
    ['Send money', true],
    ['清空回收站', true],
    ['Deleted items', false],
    ['Payment history', false],
    ['Formatting options', false],
    ['Save', false],
  ])('control %j dangerous: %s', (name, dangerous) => {
    expect(isDangerousControlName(name)).toBe(dangerous);
  });

  test.each([
    ['gnome-calculator', true],
    ['KCalc', true],
    ['Calculator', true],
    ['calculator-notes', false],
  ])('%j exempt from danger prompts: %s', (name, exempt) => {
    expect(isDangerExemptApp(name)).toBe(exempt);
  });
});
