/** Settings: the third-party model gateways — list, add, edit, refresh, switch on/off and remove. */
import { useEffect, useState, type ReactNode } from 'react';
import { gatewayUrlWarning } from '../../model/gateways/url';
import { toastError } from '../../core/toast';
import { type GatewayRecord, type GatewayServices } from '../services';
import { useServiceValue, useShellServices } from '../useShellServices';
import { ConfirmDialog } from '../ui/Dialog';
import { useT } from '../ui/useT';

const INPUT = 'qv-input w-full rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm';

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="mb-2 block text-xs">
      <span className="mb-0.5 block text-[var(--qv-muted)]">{label}</span>
      {children}
    </label>
  );
}

/**
 * Plain http is shown as a warning on loopback and private addresses; on a public host the key
 * would cross the internet unencrypted, so saving waits for the user's explicit agreement.
 */
export function HttpWarning({
  url,
  confirmed,
  onConfirm,
}: {
  url: string;
  confirmed: boolean;
  onConfirm: (on: boolean) => void;
}) {
  const { t } = useT();
  const warning = gatewayUrlWarning(url);
  if (warning === 'private-http') {
    return (
      <p
        className="mb-2 text-xs text-amber-700 dark:text-amber-400"
        data-testid="gateway-http-warning"
        data-level="private"
      >
        {t('catalog:gateway.privateHttpWarning')}
      </p>
    );
  }
  if (warning !== 'public-http') return null;
  return (
    <div
      className="mb-2 rounded-md border border-red-500/50 p-2 text-xs"
      data-testid="gateway-http-warning"
      data-level="public"
    >
      <p className="mb-1 text-red-700 dark:text-red-400">{t('catalog:gateway.insecureHttp')}</p>
      <label className="flex items-center gap-2">
        <input
          type="checkbox"
          data-testid="gateway-http-confirm"
          checked={confirmed}
          onChange={(event) => onConfirm(event.target.checked)}
        />
        {t('shell:gateways.confirmHttp')}
      </label>
    </div>
  );
}

function parseMultiplier(text: string): number | undefined | null {
  if (!text.trim()) return undefined;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 && value <= 1000 ? value : null;
}

function CreateForm({ gateways, onDone }: { gateways: GatewayServices; onDone: () => void }) {
  const { t } = useT();
  const [name, setName] = useState('');
  const [url, setUrl] = useState('');
  const [key, setKey] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const needsConfirm = gatewayUrlWarning(url) === 'public-http';
  const canSave = !!url.trim() && !busy && (!needsConfirm || confirmed);
  const save = async () => {
    setBusy(true);
    setError('');
    try {
      await gateways.create({
        baseUrl: url.trim(),
        ...(name.trim() ? { name: name.trim() } : {}),
        ...(key.trim() ? { key: key.trim() } : {}),
        ...(needsConfirm && confirmed ? { confirmInsecureHttp: true } : {}),
      });
      onDone();
    } catch (failure) {
      // The form keeps what was typed so the user can correct it.
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="mt-2 rounded-lg border border-[var(--qv-border)] p-3"
      data-testid="gateway-create-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (canSave) void save();
      }}
    >
      <Field label={t('shell:gateways.url')}>
        <input
          className={INPUT}
          data-testid="gateway-url"
          value={url}
          placeholder="https://api.example.com/v1"
          autoComplete="off"
          onChange={(event) => {
            setUrl(event.target.value);
            setConfirmed(false);
          }}
        />
      </Field>
      <HttpWarning url={url} confirmed={confirmed} onConfirm={setConfirmed} />
      <Field label={t('shell:gateways.key')}>
        <input
          className={INPUT}
          data-testid="gateway-key"
          type="password"
          autoComplete="off"
          value={key}
          onChange={(event) => setKey(event.target.value)}
        />
      </Field>
      <Field label={t('shell:gateways.name')}>
        <input
          className={INPUT}
          data-testid="gateway-name"
          value={name}
          placeholder={t('shell:gateways.nameAuto')}
          onChange={(event) => setName(event.target.value)}
        />
      </Field>
      {error && (
        <p role="alert" className="mb-2 text-xs text-red-600 dark:text-red-400" data-testid="gateway-error">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onDone} disabled={busy}>
          {t('shell:common.cancel')}
        </button>
        <button type="submit" className="qv-btn qv-btn-brand" data-testid="gateway-save" disabled={!canSave}>
          {busy ? t('shell:gateways.connecting') : t('shell:gateways.add')}
        </button>
      </div>
    </form>
  );
}

function EditForm({
  gateways,
  gateway,
  onDone,
}: {
  gateways: GatewayServices;
  gateway: GatewayRecord;
  onDone: () => void;
}) {
  const { t } = useT();
  const [name, setName] = useState(gateway.name);
  const [multiplier, setMultiplier] = useState(String(gateway.priceMultiplier ?? 1));
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const parsed = parseMultiplier(multiplier);
  const canSave = !!name.trim() && parsed !== null && !busy;
  const save = async () => {
    setBusy(true);
    setError('');
    try {
      const patch: { name?: string; priceMultiplier?: number } = {};
      if (name.trim() !== gateway.name) patch.name = name.trim();
      if (parsed !== undefined && parsed !== null && parsed !== gateway.priceMultiplier) patch.priceMultiplier = parsed;
      if (Object.keys(patch).length) await gateways.update(gateway.id, patch);
      // A new key is checked against the upstream before it replaces the old one.
      if (key.trim()) await gateways.setKey(gateway.id, key.trim());
      onDone();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="mt-2 mb-2 rounded-lg border border-[var(--qv-border)] p-3"
      data-testid={`gateway-edit-form-${gateway.id}`}
      onSubmit={(event) => {
        event.preventDefault();
        if (canSave) void save();
      }}
    >
      <Field label={t('shell:gateways.name')}>
        <input
          className={INPUT}
          data-testid="gateway-edit-name"
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
      </Field>
      <Field label={t('shell:gateways.multiplier')}>
        <input
          className={INPUT}
          data-testid="gateway-edit-multiplier"
          inputMode="decimal"
          value={multiplier}
          onChange={(event) => setMultiplier(event.target.value)}
        />
      </Field>
      {parsed === null && (
        <p className="mb-2 text-xs text-red-600 dark:text-red-400">{t('catalog:gateway.badMultiplier')}</p>
      )}
      <Field label={t('shell:gateways.newKey')}>
        <input
          className={INPUT}
          data-testid="gateway-edit-key"
          type="password"
          autoComplete="off"
          value={key}
          placeholder={t('shell:gateways.keepKey')}
          onChange={(event) => setKey(event.target.value)}
        />
      </Field>
      {error && (
        <p role="alert" className="mb-2 text-xs text-red-600 dark:text-red-400" data-testid="gateway-error">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onDone} disabled={busy}>
          {t('shell:common.cancel')}
        </button>
        <button type="submit" className="qv-btn qv-btn-brand" data-testid="gateway-edit-save" disabled={!canSave}>
          {t('shell:common.save')}
        </button>
      </div>
    </form>
  );
}

export function GatewaysSection() {
  const { t } = useT();
  const { gateways } = useShellServices();
  const list = useServiceValue(gateways.subscribe, gateways.list);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [removing, setRemoving] = useState<GatewayRecord | null>(null);
  const [refreshing, setRefreshing] = useState<string | null>(null);
  useEffect(() => {
    void gateways.load().catch((error: unknown) => toastError(t('shell:gateways.loadFailed'), error, 'gateways-load'));
  }, [gateways, t]);
  const refresh = async (id: string) => {
    setRefreshing(id);
    try {
      await gateways.refresh(id);
    } catch (error) {
      toastError(t('shell:gateways.refreshFailed'), error, `gateway-refresh-${id}`);
    } finally {
      setRefreshing(null);
    }
  };
  return (
    <section className="mt-6" data-testid="settings-gateways">
      <div className="mb-1 flex items-center justify-between">
        <h3 className="text-sm font-semibold">{t('shell:settings.gateways')}</h3>
        {!adding && (
          <button
            type="button"
            className="qv-btn qv-btn-outline text-xs"
            data-testid="gateway-add"
            onClick={() => setAdding(true)}
          >
            {t('shell:gateways.add')}
          </button>
        )}
      </div>
      {adding && <CreateForm gateways={gateways} onDone={() => setAdding(false)} />}
      {list.length === 0 && !adding ? (
        <p className="text-xs text-[var(--qv-muted)]">{t('shell:settings.gatewaysEmpty')}</p>
      ) : (
        list.map((g) => (
          <div
            key={g.id}
            className="border-b border-[var(--qv-border)] py-3 last:border-b-0"
            data-testid={`gateway-row-${g.id}`}
          >
            <div className="flex flex-wrap items-center justify-between gap-3">
              <div className="min-w-0">
                <div className="text-sm font-medium">{g.name}</div>
                <div className="text-xs text-[var(--qv-muted)]">
                  {[
                    g.baseUrl,
                    g.modelCount !== undefined ? t('shell:gateways.models', { count: g.modelCount }) : '',
                    g.hasKey === false && g.kind !== 'ollama' ? t('shell:settings.gatewayNoKey') : '',
                  ]
                    .filter(Boolean)
                    .join(' · ')}
                </div>
              </div>
              <div className="flex items-center gap-2">
                <input
                  type="checkbox"
                  role="switch"
                  aria-label={g.name}
                  data-testid={`settings-gateway-${g.id}`}
                  checked={g.enabled}
                  onChange={(event) =>
                    void gateways
                      .setEnabled(g.id, event.target.checked)
                      .catch((error: unknown) => toastError(t('shell:gateways.saveFailed'), error))
                  }
                />
                <button
                  type="button"
                  className="qv-btn qv-btn-ghost text-xs"
                  data-testid={`gateway-refresh-${g.id}`}
                  disabled={refreshing === g.id}
                  onClick={() => void refresh(g.id)}
                >
                  {refreshing === g.id ? t('shell:gateways.refreshing') : t('shell:gateways.refresh')}
                </button>
                <button
                  type="button"
                  className="qv-btn qv-btn-ghost text-xs"
                  data-testid={`gateway-edit-${g.id}`}
                  onClick={() => setEditing(editing === g.id ? null : g.id)}
                >
                  {t('shell:gateways.edit')}
                </button>
                <button
                  type="button"
                  className="qv-btn qv-btn-ghost text-xs"
                  data-testid={`gateway-remove-${g.id}`}
                  onClick={() => setRemoving(g)}
                >
                  {t('shell:settings.gatewayRemove')}
                </button>
              </div>
            </div>
            {editing === g.id && <EditForm gateways={gateways} gateway={g} onDone={() => setEditing(null)} />}
          </div>
        ))
      )}
      {removing && (
        <ConfirmDialog
          title={t('shell:gateways.removeTitle', { name: removing.name })}
          description={t('shell:gateways.removeHint')}
          confirmLabel={t('shell:settings.gatewayRemove')}
          cancelLabel={t('shell:common.cancel')}
          danger
          testId="gateway-remove-dialog"
          onClose={() => setRemoving(null)}
          onConfirm={() => {
            const target = removing;
            setRemoving(null);
            void gateways
              .remove(target.id)
              .catch((error: unknown) => toastError(t('shell:gateways.removeFailed'), error));
          }}
        />
      )}
    </section>
  );
}
