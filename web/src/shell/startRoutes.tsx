import { registerShellRoutes } from './routes';

/** The start routes: the chat at "/" for signed-in users, the sign-in page at "/login". */
export function registerStartRoutes(): void {
  registerShellRoutes();
}
