/** The language server's verdict on a file after an edit, as a note for the model. */
import type { ToolContext } from './context';

export async function postEditDiagnostics(
  context: ToolContext,
  root: string,
  path: string,
): Promise<{ note: string; meta: Record<string, unknown> }> {
  let answer;
  try {
    answer = await context.services.lspDiagnostics(root, path);
  } catch {
    return { note: '', meta: { diagnostics: 'skipped' } };
  }
  const server = answer.server ?? 'The language server';
  if (answer.skipped) return { note: '', meta: { diagnostics: 'skipped' } };
  if (answer.paused) {
    return {
      note: `\n\n[${server} timed out on a recent edit in this project, so automatic diagnostics are paused for a few minutes. This does not mean the file is clean; use the lsp tool (diagnostics) or run a build/test when you need to be sure.]`,
      meta: { diagnostics: 'paused', diagnosticsServer: answer.server },
    };
  }
  if (answer.timedOut) {
    return {
      note: `\n\n[${server} did not return diagnostics in time. This does not mean it is clean; run a build/test if you need to be sure.]`,
      meta: { diagnostics: 'timeout', diagnosticsServer: answer.server },
    };
  }
  if (answer.count === 0)
    return {
      note: `\n\n[${server} passed; this file has no diagnostics.]`,
      meta: { diagnostics: 'clean', diagnosticsServer: answer.server },
    };
  const stale = answer.stale
    ? ' (the server did not confirm this result matches your edit; it may be from before the change)'
    : '';
  return {
    note: `\n\n[${server} reported ${answer.count} diagnostic(s)${stale} (line:col, 1-based)]\n${answer.text}`,
    meta: {
      diagnostics: answer.stale ? 'stale' : 'found',
      diagnosticsServer: answer.server,
      diagnosticsCount: answer.count,
      diagnosticsText: answer.text,
    },
  };
}
