/** The chat header of the workbench layout: picks the codex phone head, the phone header or the desktop one. */
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { CodexPhoneChatHead } from './CodexPhoneChatHead';
import { DesktopChatHeader, type ChatHeaderProps } from './DesktopChatHeader';
import { chatHeaderKind } from './headerModel';
import { PhoneChatHeader } from './PhoneChatHeader';

export function ChatHeader(props: ChatHeaderProps & { codexLayout: boolean }) {
  const { codexLayout, ...rest } = props;
  const kind = chatHeaderKind({ phone: useIsPhone(), codexLayout, column: rest.column });
  if (kind === 'codexPhone') return <CodexPhoneChatHead {...rest} />;
  if (kind === 'phone') return <PhoneChatHeader {...rest} />;
  return <DesktopChatHeader {...rest} />;
}
