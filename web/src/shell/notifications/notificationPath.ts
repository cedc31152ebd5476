import type { NotificationTarget } from '../../agent/notify/notificationTypes';

/** A session opens its chat (keeping a chat route's query); else the route; else the centre's list. */
export function notificationPath(target: NotificationTarget | undefined): string {
  if (target?.sessionId) {
    const chat = `/chat/${target.sessionId}`;
    return target.route?.startsWith(`${chat}?`) ? target.route : chat;
  }
  return target?.route || '/notifications';
}
