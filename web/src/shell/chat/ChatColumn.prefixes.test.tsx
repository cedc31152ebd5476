import { act, cleanup, render, screen } from '@testing-library/react';
import { i18n } from '../../core/i18n/i18n';
import { BUNDLED_PREFIX_TEMPLATES, loadComposerPrefixes } from '../../core/conversations/composerPrefixes';
import type { ChatStoreState, SessionMessage } from '../services';
import { StreamedChatColumn } from './ChatColumn';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// A question sent from a page in another language: its prefix sentence becomes a chip once the
// sentences of every language are known, without reopening the conversation.

const conversation: SessionMessage[] = [
  { key: 'q1', role: 'user', content: '使用 MCP 服务「github」完成：\nlist my issues', status: 'done' },
  { key: 'a1', role: 'assistant', content: 'Here they are.', status: 'done' },
];

const hidden = new Map<string, unknown>();

// The file's one case starts from the module as the file loaded it, before any template load.
beforeEach(() => {
  // Stand for a page whose other languages' chat texts are not loaded yet.
  for (const language of ['en-US', 'zh-CN']) {
    const chat = i18n.store.data[language]?.chat as Record<string, unknown> | undefined;
    if (chat && 'composer' in chat) {
      hidden.set(language, chat.composer);
      delete chat.composer;
    }
  }
});

afterEach(() => {
  cleanup();
  act(() => shellRoot.reset());
  for (const [language, composer] of hidden)
    (i18n.store.data[language]!.chat as Record<string, unknown>).composer = composer;
  hidden.clear();
});

test('a user message shows its MCP prefix as a chip as soon as the prefix sentences load', async () => {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const gatedLoader = async (language: string) => {
    await gate;
    return BUNDLED_PREFIX_TEMPLATES[language] ?? {};
  };
  const state = { bySession: { s: conversation }, busy: { s: false } } as unknown as ChatStoreState;
  shellRoot.install({
    chat: { ...shellRoot.shell().chat, store: { getState: () => state, subscribe: () => () => undefined } },
  });
  render(<StreamedChatColumn sessionId="s" older={undefined} changesBar={false} workspace={null} />, {
    wrapper: shellRoot.Wrapper,
  });
  const bubble = () => screen.getByTestId('message-user').textContent ?? '';
  expect(bubble()).toContain('使用 MCP 服务「github」完成：');
  const loading = loadComposerPrefixes(gatedLoader);
  release();
  await act(async () => loading);
  expect(bubble()).not.toContain('使用 MCP 服务');
  expect(bubble()).toContain('github');
  expect(bubble()).toContain('list my issues');
});
