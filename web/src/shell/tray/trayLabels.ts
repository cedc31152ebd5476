/** The fixed menu texts in the user's language, sent once when the tray sync starts. */
import type { Translate } from './trayModel';

export interface TrayLabels {
  show: string;
  newChat: string;
  runsIdle: string;
  tasks: string;
  remote: string;
  autostart: string;
  update: string;
  settings: string;
  quit: string;
  noticesPlaceholder: string;
}

export function trayLabels(t: Translate): TrayLabels {
  return {
    show: t('tray:menu.show'),
    newChat: t('tray:menu.newChat'),
    runsIdle: t('tray:menu.runsIdle'),
    tasks: t('tray:menu.tasks'),
    remote: t('tray:menu.remote'),
    autostart: t('tray:menu.autostart'),
    update: t('tray:menu.update'),
    settings: t('tray:menu.settings'),
    quit: t('tray:menu.quit'),
    noticesPlaceholder: t('tray:menu.noticesPlaceholder'),
  };
}

/** Sends the labels when there is a tray; a refusal is ignored. */
export async function pushTrayLabels(
  hasTray: boolean,
  t: Translate,
  send: (labels: TrayLabels) => Promise<unknown>,
): Promise<void> {
  if (!hasTray) return;
  try {
    await send(trayLabels(t));
  } catch {
    // the menu keeps its English texts
  }
}
