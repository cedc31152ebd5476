/**
 * The application and control names the desktop-automation tool treats specially: access tiers,
 * warning categories, authentication prompts, the system shell and destructive controls. The lists
 * carry the names of several desktops; the Linux ones sit beside the others, and the computer-use
 * manual is filled from this module.
 */

/** Letters and digits of every script: what may not touch a word or prefix match. */
const WORD_CHAR = /[\p{L}\p{N}]/u;

const isWordChar = (ch: string | undefined): boolean => ch !== undefined && WORD_CHAR.test(ch);

/** Trimmed and lower-cased, the form every list compares. */
export function normalAppName(name: string): string {
  return name.trim().toLowerCase();
}

/** The name equals the entry, or begins with it followed by a character that is not a letter or digit. */
export function matchesPrefix(name: string, entry: string): boolean {
  if (!name.startsWith(entry)) return false;
  return !isWordChar([...name.slice(entry.length)][0]);
}

/** The entry occurs with no letter or digit right before it and none right after it. */
export function matchesWord(name: string, entry: string): boolean {
  if (!entry) return false;
  for (let at = name.indexOf(entry); at >= 0; at = name.indexOf(entry, at + 1)) {
    const before = [...name.slice(0, at)].pop();
    const after = [...name.slice(at + entry.length)][0];
    if (!isWordChar(before) && !isWordChar(after)) return true;
  }
  return false;
}

const HAN = /[\u4e00-\u9fff]/u;

/** Entries with Chinese characters match anywhere; the others as a word. */
function matchesCategoryEntry(name: string, entry: string): boolean {
  return HAN.test(entry) ? name.includes(entry) : matchesWord(name, entry);
}

/** No application is read-only today; the tier and its texts still exist. */
export const READ_ONLY_APPS: readonly string[] = [];

/** Terminals and editors whose name starts with the entry. */
export const CLICK_ONLY_PREFIXES: readonly string[] = [
  'terminal',
  'warp',
  'kitty',
  'hyper',
  'code',
  'cursor',
  'zed',
  '终端',
  '命令提示符',
  '微信开发者工具',
  // Linux terminals and editors, by program or application name.
  'gnome-terminal',
  'kgx',
  'console',
  'ptyxis',
  'konsole',
  'xterm',
  'uxterm',
  'xfce4-terminal',
  'lxterminal',
  'qterminal',
  'mate-terminal',
  'tilix',
  'terminator',
  'foot',
  'urxvt',
  'rxvt',
  'sakura',
  'guake',
  'yakuake',
  'tilda',
  'terminology',
  'codium',
  'vscodium',
  'sublime_text',
  'jetbrains',
  'qtcreator',
  'emacs',
  'gvim',
  'geany',
  'kate',
];

/** Terminals and editors named anywhere in the name, as a word. */
export const CLICK_ONLY_WORDS: readonly string[] = [
  'iterm',
  'iterm2',
  'alacritty',
  'wezterm',
  'ghostty',
  'visual studio code',
  'windsurf',
  'sublime text',
  'intellij idea',
  'pycharm',
  'webstorm',
  'goland',
  'clion',
  'rustrover',
  'android studio',
  'xcode',
  'powershell',
  'windows terminal',
  'cmd.exe',
  'conhost.exe',
  'gnome builder',
  'kdevelop',
  'qt creator',
];

/** Never operated, whatever was granted: only the user answers these (exact names). */
export const AUTH_PROMPT_APPS: readonly string[] = [
  'securityagent',
  'coreautha',
  'authorizationhost',
  'usernotificationcenter',
  'universalaccessauthwarn',
  'consent.exe',
  'consent',
  'credentialuibroker',
  'credentialuibroker.exe',
  'gcr-prompter',
  'pinentry',
  'pinentry-gnome3',
  'pinentry-gtk-2',
  'pinentry-qt',
  'polkit-gnome-authentication-agent-1',
  'polkit-kde-authentication-agent-1',
  'polkit-mate-authentication-agent-1',
  'lxpolkit',
  'lxqt-policykit-agent',
  'ssh-askpass',
  'ksshaskpass',
  'kdesu',
  'pkexec',
  // GNOME draws its password dialogs inside the shell process.
  'gnome-shell',
];

/** Desktop furniture a screenshot never falls back to (exact names). */
export const SYSTEM_SHELL_APPS: readonly string[] = [
  'loginwindow',
  'screensaverengine',
  'windowserver',
  'dock',
  'systemuiserver',
  'controlcenter',
  'control center',
  'notificationcenter',
  'notification center',
  'spotlight',
  'gnome-shell',
  'plasmashell',
  'xfce4-panel',
  'xfdesktop',
  'lxpanel',
  'lxqt-panel',
  'mate-panel',
  'budgie-panel',
  'cinnamon',
  'openbox',
];

export type WarningCategory = 'browser' | 'fileManager' | 'systemSettings' | 'credentials' | 'clickTier';

/** The categories in the order they are tried; the click tier is decided by the tier lists. */
export const WARNING_CATEGORIES: readonly { category: Exclude<WarningCategory, 'clickTier'>; entries: string[] }[] = [
  {
    category: 'browser',
    entries: [
      'safari',
      'google chrome',
      'chromium',
      'microsoft edge',
      'firefox',
      'brave browser',
      'arc',
      'vivaldi',
      'opera',
      '浏览器',
      '谷歌浏览器',
      '夸克',
      '搜狗高速浏览器',
      'google-chrome',
      'brave-browser',
      'microsoft-edge',
      'epiphany',
      'falkon',
      'konqueror',
      'librewolf',
    ],
  },
  {
    category: 'fileManager',
    entries: [
      'finder',
      'explorer.exe',
      '访达',
      '文件资源管理器',
      'nautilus',
      'dolphin',
      'thunar',
      'nemo',
      'caja',
      'pcmanfm',
    ],
  },
  {
    category: 'systemSettings',
    entries: [
      'system settings',
      'system preferences',
      'settings',
      '系统设置',
      '系统偏好设置',
      '控制面板',
      'gnome-control-center',
      'systemsettings',
      'xfce4-settings-manager',
      'mate-control-center',
      'cinnamon-settings',
      'dconf-editor',
      'gnome-tweaks',
    ],
  },
  {
    category: 'credentials',
    entries: [
      'keychain access',
      'passwords',
      '1password',
      'bitwarden',
      'lastpass',
      '钥匙串访问',
      '密码',
      'seahorse',
      'keepassxc',
      'kwalletmanager',
    ],
  },
];

/** Calculators: their controls (Reset, Delete) are never dangerous. */
export const DANGER_EXEMPT_APPS: readonly string[] = [
  '计算器',
  'calculator',
  'calculator.app',
  '计算機',
  'calc',
  'gnome-calculator',
  'kcalc',
  'galculator',
  'mate-calc',
  'qalculate-gtk',
];

const DANGER_SUBSTRINGS = [
  '删除',
  '删掉',
  '清空',
  '移除',
  '重置',
  '抹掉',
  '格式化',
  '卸载',
  '注销',
  '付款',
  '支付',
  '转账',
  '购买',
  '下单',
  '提交订单',
];
const DANGER_WORDS = [
  'delete',
  'remove',
  'erase',
  'reset',
  'wipe',
  'format',
  'uninstall',
  'pay',
  'purchase',
  'buy now',
  'checkout',
  'transfer',
  'send money',
];

/** A control name that looks like it deletes, clears, resets or pays. */
export function isDangerousControlName(name: string): boolean {
  const lower = name.toLowerCase();
  return DANGER_SUBSTRINGS.some((s) => lower.includes(s)) || DANGER_WORDS.some((w) => matchesWord(lower, w));
}

export function isDangerExemptApp(name: string): boolean {
  return DANGER_EXEMPT_APPS.includes(normalAppName(name));
}

export type AppTier = 'read' | 'click' | 'full';

export function appTier(name: string): AppTier {
  const n = normalAppName(name);
  if (!n) return 'full';
  if (READ_ONLY_APPS.includes(n)) return 'read';
  if (CLICK_ONLY_PREFIXES.some((e) => matchesPrefix(n, e)) || CLICK_ONLY_WORDS.some((e) => matchesWord(n, e)))
    return 'click';
  return 'full';
}

/** The most restrictive tier among several names of one application. */
export function tierOfNames(names: Iterable<string>): AppTier {
  const tiers = [...names].map(appTier);
  if (tiers.includes('read')) return 'read';
  return tiers.includes('click') ? 'click' : 'full';
}

export function appWarning(name: string): WarningCategory | null {
  const n = normalAppName(name);
  if (appTier(n) === 'click') return 'clickTier';
  for (const { category, entries } of WARNING_CATEGORIES) {
    if (entries.some((e) => matchesCategoryEntry(n, e))) return category;
  }
  return null;
}

export function isAuthPromptApp(name: string): boolean {
  return AUTH_PROMPT_APPS.includes(normalAppName(name));
}

export function isSystemShellApp(name: string): boolean {
  return SYSTEM_SHELL_APPS.includes(normalAppName(name));
}

/** This program, when no process id can decide. */
export function isProductName(name: string): boolean {
  return normalAppName(name).includes('quorvik');
}
