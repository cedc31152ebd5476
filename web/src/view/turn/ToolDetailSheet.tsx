/** The full details of one tool call, in a sheet beside the conversation. */
import { Dialog } from 'radix-ui';
import { formatDuration, useViewT } from '../i18n';
import { HunkDiff } from '../diff/DiffViews';
import {
  CopyButton,
  DetailLinks,
  DirListPane,
  FileResultPane,
  ImageResultPane,
  InputBlock,
  SecretPane,
  SubRunCard,
  KeyValueRows,
  MachinePane,
  RawJsonToggle,
  ResultText,
  ShellEnvPane,
  ShellOutputPane,
  SourceListPane,
  TodoListPane,
  UrlPane,
} from './panes';
import { describeToolStep } from './timeline';
import { createdFileHunk, editHunkFromMeta } from './todoProgress';
import { buildToolDetail, resultCopyText, type ToolCallView } from './toolDetail';

export function ToolDetailSheet({
  open,
  onOpenChange,
  data,
  workspaceName,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  data: ToolCallView;
  workspaceName?: string | undefined;
}) {
  const t = useViewT();
  if (!open) return null;
  const meta = data.meta ?? {};
  const detail = buildToolDetail(data);
  const step = describeToolStep(data.name, data.args, data.arg);
  const hunk = editHunkFromMeta(meta) ?? createdFileHunk(meta, data.args);
  const copy = resultCopyText(data);
  const url = typeof data.args?.url === 'string' ? data.args.url : data.arg;
  const hasArgs = !!data.args && Object.keys(data.args).length > 0;
  const pane = (() => {
    switch (detail.kind) {
      case 'shell':
        return <ShellOutputPane meta={meta} maxH="18rem" />;
      case 'file':
        return <FileResultPane meta={meta} workspaceName={workspaceName} maxH="18rem" />;
      case 'dir':
        return Array.isArray(meta.entries) ? <DirListPane meta={meta} /> : null;
      case 'sources':
        return data.sources?.length ? <SourceListPane sources={data.sources} /> : null;
      case 'url':
        return url ? <UrlPane url={url} meta={meta} /> : null;
      case 'todos':
        return Array.isArray(meta.todos) ? <TodoListPane meta={meta} /> : null;
      case 'machine':
        return meta.os !== undefined ? <MachinePane meta={meta} /> : null;
      case 'image':
        return <ImageResultPane meta={meta} />;
      case 'secret':
        return typeof meta.secret === 'string' ? <SecretPane secret={meta.secret} /> : null;
      default:
        return null;
    }
  })();
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="qv-sheet-overlay" />
        <Dialog.Content
          className="qv-sheet qv-detail-sheet"
          data-testid="tool-detail-sheet"
          style={{ position: 'fixed', top: 0, right: 0, bottom: 0, width: 'min(30rem, 100vw)', overflow: 'auto' }}
        >
          <Dialog.Title className="qv-sheet-title">
            {step.verb} <span className="qv-muted">{step.detail}</span>
          </Dialog.Title>
          <Dialog.Description className="qv-muted">
            <span className="qv-chip" data-testid="tool-detail-status">
              {data.status === 'failed'
                ? t('sheet.failed')
                : data.status === 'running'
                  ? t('sheet.running')
                  : t('sheet.succeeded')}
            </span>{' '}
            <span className="qv-mono">{data.name}</span>
            {typeof data.ms === 'number' ? ` · ${formatDuration(data.ms)}` : ''}
          </Dialog.Description>
          {hunk ? (
            <section>
              <h4>{t('sheet.changes')}</h4>
              <HunkDiff hunk={hunk} />
            </section>
          ) : null}
          {detail.input ? <InputBlock label={detail.input.label} text={detail.input.text} /> : null}
          <section>
            <div className="qv-pane-head">
              <h4>{t('sheet.result')}</h4>
              {copy ? <CopyButton text={copy} label={t('card.copyResult')} /> : null}
            </div>
            {pane}
            <SubRunCard meta={meta} running={data.status === 'running'} />
            {detail.text ? <ResultText text={detail.text} markdown={detail.textMarkdown} /> : null}
            {detail.textTruncated && detail.text ? (
              <div className="qv-muted">{t('sheet.longOutput', { chars: detail.text.length.toLocaleString() })}</div>
            ) : null}
            {!detail.hasResult ? (
              <div className="qv-muted">{detail.meta.length ? t('sheet.noResultMeta') : t('sheet.noResult')}</div>
            ) : null}
          </section>
          {data.status === 'failed' ? (
            <section>
              <h4>{t('sheet.error')}</h4>
              <div className="qv-danger">{data.error || t('card.failed')}</div>
            </section>
          ) : null}
          {hasArgs ? (
            <section>
              <h4>{t('sheet.arguments')}</h4>
              <KeyValueRows rows={detail.args} />
              <RawJsonToggle label={t('sheet.rawArgs')} value={data.args} />
            </section>
          ) : null}
          {detail.kind === 'shell' ? <ShellEnvPane meta={meta} workspaceName={workspaceName} /> : null}
          {Object.keys(meta).length ? (
            <section>
              <h4>{t('sheet.metadata')}</h4>
              <KeyValueRows rows={detail.meta} />
              <RawJsonToggle label={t('sheet.rawMeta')} value={meta} />
            </section>
          ) : null}
          {meta.budgetTruncated === true ? <div className="qv-warn">{t('sheet.budgetTruncated')}</div> : null}
          <DetailLinks links={detail.links} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
