/** Adding, editing and pasting servers into the global or project `mcp.json`. */
import { ArrowLeft, Loader2, Sparkles } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { readMcpServerConfig, upsertMcpServer, upsertMcpServers, type McpConfigScope } from '../agent/mcp/mcpConfig';
import { describeMcpConfig, parsePastedMcpConfig } from '../agent/mcp/mcpPaste';
import { useT } from '../shell/ui/useT';
import { fieldsOfForm, formOfFields, isAddress, commandLineOf, type EditorFormText } from './editorFields';
import { takeMcpPrefill } from '../core/share/mcpPrefill';
import { mcpErrorText, useComputerMcp, useRemoteDevice } from './mcpPageState';

export interface EditedServer {
  name: string;
  scope: McpConfigScope;
}

const PASTE_PLACEHOLDER = JSON.stringify(
  {
    mcpServers: {
      github: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-github'] },
      docs: { url: 'https://gitmcp.io/docs' },
    },
  },
  null,
  2,
);

const EMPTY_FORM: EditorFormText = { commandOrUrl: '', envText: '', cwd: '', headersText: '' };

/** A text with one <b>…</b> part shown in bold; nothing else of the text is markup. */
function withBold(text: string): ReactNode {
  const match = /^(.*?)<b>(.*?)<\/b>(.*)$/s.exec(text);
  if (!match) return text;
  return (
    <>
      {match[1]}
      <b>{match[2]}</b>
      {match[3]}
    </>
  );
}

const FIELD_CLASS = 'w-full rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1.5 text-sm';

/** A labelled text field of the editor: one line, or several with `rows`. */
function Field({
  label,
  hint,
  value,
  onChange,
  rows,
  mono = true,
  placeholder,
  disabled,
  hintTestId,
}: {
  label: string;
  hint?: string;
  value: string;
  onChange: (value: string) => void;
  rows?: number;
  mono?: boolean;
  placeholder?: string;
  disabled?: boolean;
  hintTestId?: string;
}) {
  const props = {
    className: `${FIELD_CLASS} ${mono ? 'font-mono' : ''}`,
    'aria-label': label,
    value,
    disabled,
    ...(placeholder ? { placeholder } : {}),
  };
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium">{label}</span>
      {rows ? (
        <textarea {...props} rows={rows} onChange={(event) => onChange(event.target.value)} />
      ) : (
        <input {...props} onChange={(event) => onChange(event.target.value)} />
      )}
      {hint && (
        <span className="text-xs text-[var(--qv-muted)]" data-testid={hintTestId}>
          {hint}
        </span>
      )}
    </label>
  );
}

/** The form's two modes: fields one by one, or a pasted JSON configuration. */
function ModeSwitch({ mode, onChange }: { mode: 'form' | 'paste'; onChange: (mode: 'form' | 'paste') => void }) {
  const { t } = useT();
  return (
    <div role="radiogroup" className="inline-flex self-start rounded-md border border-[var(--qv-border)] p-0.5">
      {(['form', 'paste'] as const).map((value) => (
        <button
          key={value}
          type="button"
          role="radio"
          aria-checked={mode === value}
          className={`rounded px-3 py-1 text-sm ${mode === value ? 'bg-[var(--qv-active)] font-medium' : ''}`}
          onClick={() => onChange(value)}
        >
          {t(value === 'form' ? 'mcp:editor.modeForm' : 'mcp:editor.modePaste')}
        </button>
      ))}
    </div>
  );
}

/**
 * The folded options: headers for an address, environment and folder for a command (both only in
 * the form mode), and where the server is kept.
 */
function MoreOptions({
  showFields,
  address,
  form,
  onForm,
  scope,
  onScope,
  workspace,
}: {
  showFields: boolean;
  address: boolean;
  form: EditorFormText;
  onForm: (form: EditorFormText) => void;
  scope: McpConfigScope;
  onScope: (scope: McpConfigScope) => void;
  workspace: string | undefined;
}) {
  const { t } = useT();
  return (
    <div className="mt-2 flex flex-col gap-3">
      {showFields &&
        (address ? (
          <Field
            label={t('mcp:editor.form.headersLabel')}
            hint={t('mcp:editor.form.headersHint')}
            rows={2}
            placeholder="Authorization: Bearer ..."
            value={form.headersText}
            onChange={(headersText) => onForm({ ...form, headersText })}
          />
        ) : (
          <>
            <Field
              label={t('mcp:editor.form.envLabel')}
              hint={t('mcp:editor.form.envHint')}
              rows={2}
              placeholder="GITHUB_PERSONAL_ACCESS_TOKEN=..."
              value={form.envText}
              onChange={(envText) => onForm({ ...form, envText })}
            />
            <Field
              label={t('mcp:editor.form.cwdLabel')}
              hint={t(scope === 'project' ? 'mcp:editor.form.cwdHintProject' : 'mcp:editor.form.cwdHint')}
              hintTestId="mcp-cwd-hint"
              value={form.cwd}
              onChange={(cwd) => onForm({ ...form, cwd })}
            />
          </>
        ))}
      <fieldset className="flex flex-col gap-1 text-sm">
        <legend className="font-medium">{t('mcp:editor.form.scopeLabel')}</legend>
        <label className="flex items-center gap-2">
          <input type="radio" name="mcp-scope" checked={scope === 'global'} onChange={() => onScope('global')} />
          {t('mcp:editor.form.scopeGlobal')}
        </label>
        <label className="flex items-center gap-2">
          <input
            type="radio"
            name="mcp-scope"
            checked={scope === 'project'}
            disabled={!workspace}
            onChange={() => onScope('project')}
          />
          {t('mcp:editor.form.scopeProject')}
        </label>
      </fieldset>
    </div>
  );
}

export function McpServerEditor({
  server,
  workspace,
  embedded,
  onCancel,
  onSaved,
  onAiSetup,
}: {
  server: EditedServer | null;
  workspace: string | undefined;
  embedded?: boolean;
  onCancel: () => void;
  onSaved: (name: string) => void;
  onAiSetup: () => void;
}) {
  const { t } = useT();
  const computer = useComputerMcp();
  const device = useRemoteDevice();
  const [mode, setMode] = useState<'form' | 'paste'>('form');
  const [scope, setScope] = useState<McpConfigScope>(server?.scope ?? 'global');
  const [name, setName] = useState(server?.name ?? '');
  const [form, setForm] = useState<EditorFormText>(EMPTY_FORM);
  const [paste, setPaste] = useState('');
  const [more, setMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // A server filled from a shared item holds someone else's command line: it is saved without
  // approval and lands in the approval panel.
  const [prefilled, setPrefilled] = useState(false);
  // After a failed read the fields are not the server's: saving would overwrite it with blanks.
  const [readFailed, setReadFailed] = useState(false);

  const editName = server?.name;
  const editScope = server?.scope;
  useEffect(() => {
    let live = true;
    setError(null);
    setMode('form');
    setPaste('');
    setMore(false);
    setReadFailed(false);
    if (!editName) {
      const prefill = takeMcpPrefill();
      setPrefilled(!!prefill);
      setScope('global');
      setName(prefill?.name ?? '');
      const envKeys = prefill?.envKeys ?? [];
      const headerKeys = prefill?.headerKeys ?? [];
      setForm({
        commandOrUrl: prefill?.url ?? commandLineOf(prefill?.command, prefill?.args),
        envText: envKeys.map((k) => `${k}=`).join('\n'),
        cwd: '',
        headersText: headerKeys.map((k) => `${k}: `).join('\n'),
      });
      setMore(envKeys.length > 0 || headerKeys.length > 0);
      return;
    }
    setPrefilled(false);
    setScope(editScope ?? 'global');
    setName(editName);
    setForm(EMPTY_FORM);
    readMcpServerConfig(computer.native, editScope ?? 'global', workspace, editName).then(
      (fields) => {
        if (!live) return;
        const next = formOfFields(fields ?? {});
        setForm(next);
        setMore(!!(next.envText || next.cwd || next.headersText));
      },
      (failure: unknown) => {
        if (!live) return;
        setReadFailed(true);
        setError(t('mcp:editor.readFailed', { reason: mcpErrorText(failure) }));
      },
    );
    return () => {
      live = false;
    };
  }, [editName, editScope, workspace, t, computer]);

  const address = isAddress(form.commandOrUrl);
  const canSave =
    !readFailed && (mode === 'paste' ? paste.trim() !== '' : name.trim() !== '' && form.commandOrUrl.trim() !== '');
  const trust = !prefilled;
  const adding = !server;

  const save = async () => {
    setError(null);
    setSaving(true);
    try {
      if (mode === 'paste') {
        const parsed = parsePastedMcpConfig(paste);
        if ('error' in parsed) {
          setError(parsed.error);
          return;
        }
        const result = await upsertMcpServers(computer, {
          scope,
          ...(workspace ? { workspace } : {}),
          servers: Object.entries(parsed.servers),
          trust: true,
        });
        onSaved(result.names[0]!);
        return;
      }
      await upsertMcpServer(computer, {
        scope,
        ...(workspace ? { workspace } : {}),
        name,
        config: fieldsOfForm(form),
        trust,
      });
      onSaved(name.trim());
    } catch (failure) {
      setError(mcpErrorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const summary = canSave && mode === 'form' ? describeMcpConfig(name.trim(), fieldsOfForm(form)) : '';
  const saveLabel = !adding
    ? t('common:action.save')
    : !computer.mcp.approvesHere || prefilled
      ? t('common:action.add')
      : t('mcp:editor.saveAndStart');

  return (
    <div className="flex flex-col gap-4" data-testid="mcp-editor">
      {!embedded && (
        <button type="button" className="qv-btn qv-btn-ghost -ml-2 self-start" onClick={onCancel}>
          <ArrowLeft className="size-4" aria-hidden />
          {t('mcp:page.title')}
        </button>
      )}
      <div className="flex items-center gap-2">
        <h2 className="text-xl font-semibold">
          {adding ? t('mcp:editor.titleAdd') : t('mcp:editor.titleEdit', { name: server.name })}
        </h2>
        {adding && (
          <button type="button" className="qv-btn qv-btn-ghost ml-auto" onClick={onAiSetup}>
            <Sparkles className="size-4" aria-hidden />
            {t('mcp:page.aiConnectShort')}
          </button>
        )}
      </div>
      {adding && <ModeSwitch mode={mode} onChange={setMode} />}
      {mode === 'paste' ? (
        <Field
          label={t('mcp:editor.paste.label')}
          hint={t('mcp:editor.paste.hint')}
          rows={12}
          placeholder={PASTE_PLACEHOLDER}
          value={paste}
          onChange={setPaste}
        />
      ) : (
        <>
          <Field
            label={t('mcp:editor.form.name')}
            mono={false}
            placeholder="github"
            value={name}
            disabled={!adding}
            onChange={setName}
          />
          <Field
            label={t('mcp:editor.form.commandLabel')}
            hint={t(address ? 'mcp:editor.form.commandHintHttp' : 'mcp:editor.form.commandHint')}
            placeholder={t('mcp:editor.form.commandPlaceholder')}
            value={form.commandOrUrl}
            onChange={(commandOrUrl) => setForm({ ...form, commandOrUrl })}
          />
        </>
      )}
      <div>
        <button
          type="button"
          className="qv-btn qv-btn-ghost -ml-2"
          aria-expanded={more}
          onClick={() => setMore((open) => !open)}
        >
          {t('mcp:editor.moreOptions')}
        </button>
        {more && (
          <MoreOptions
            showFields={mode === 'form'}
            address={address}
            form={form}
            onForm={setForm}
            scope={scope}
            onScope={setScope}
            workspace={workspace}
          />
        )}
      </div>
      {device && (
        <p className="text-sm text-[var(--qv-muted)]" data-testid="mcp-remote-note">
          {withBold(
            t(mode === 'form' && address ? 'mcp:editor.remoteNoteUrl' : 'mcp:editor.remoteNoteCommand', {
              device: device.name,
            }),
          )}
        </p>
      )}
      {summary && (
        <p className="font-mono text-xs text-[var(--qv-muted)]" data-testid="mcp-summary">
          {summary.split('\n').join(' · ')}
        </p>
      )}
      {error && (
        <p className="text-sm text-red-600 dark:text-red-400" role="alert">
          {error}
        </p>
      )}
      <div className="flex gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onCancel}>
          {t('common:action.cancel')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          disabled={!canSave || saving}
          onClick={() => void save()}
          data-testid="mcp-save"
        >
          {saving && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
          {saveLabel}
        </button>
      </div>
    </div>
  );
}
