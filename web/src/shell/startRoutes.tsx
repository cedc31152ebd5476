import { registerAccountSettings } from './account/settingsTabs';
import { registerBoardsHost } from './boards/register';
import { registerFeedbackSettings } from './feedback/register';
import { registerHooksRoutes } from './hooks/register';
import { registerShellRoutes } from './routes';
import { registerNotificationRoutes } from './notifications/register';
import { registerSkillsRoutes } from './skills/register';
import { registerTasksRoutes } from './tasks/register';

/** The start routes: the chat at "/" for signed-in users, the sign-in page at "/login", and the workbench pages. */
export function registerStartRoutes(): void {
  registerShellRoutes();
  registerHooksRoutes();
  registerTasksRoutes();
  registerNotificationRoutes();
  registerFeedbackSettings();
  registerAccountSettings();
  registerSkillsRoutes();
  registerBoardsHost();
}
