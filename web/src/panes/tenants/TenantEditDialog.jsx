import React, { useId } from 'react';
import { adminApi } from '../../bridge/api.js';
import { CommittedSelect, Dialog, FactsList, WarningIcon, asText, runOnEnter } from '../../widgets/index.js';
import { parseDomains } from './tenantTree.js';

const faint = { color: 'var(--faint)' };
const domainsOf = (row) => (Array.isArray(row.domains) ? row.domains : []);

// Edits the row kept in `draft` (as it was when Edit was pressed); the parent,
// the security controls and who can be nominated follow the current props.
export function TenantEditDialog({ draft, setDraft, tenants, admins, activeTenant, runTenantAction }) {
  const nameId = useId();
  const domainsId = useId();
  const recoveryId = useId();
  const kept = draft.tenant;
  const isManaged = activeTenant !== null && kept.id === activeTenant;
  const parentRow = tenants.find((row) => row.id === kept.parentId);
  const currentTenantRow = tenants.find((row) => row.id === kept.id) ?? kept;
  const keyHolders = admins.filter((entry) => entry?.hasKeys === true);

  const close = () => setDraft(null);
  // An answer closes the dialog it was sent from, not one opened since.
  const closeAfterAnswer = () => setDraft((current) => (current?.tenant === kept ? null : current));

  const saveTenantEdits = async () => {
    const domains = parseDomains(draft.domainsText);
    const name = draft.name.trim();
    const rename = name !== '' && name !== kept.name;
    await runTenantAction(async () => {
      if (rename) await adminApi.updateTenant(kept.id, name, null);
      await adminApi.setTenantDomains(kept.id, domains);
    }, `Saved ${name !== '' ? name : asText(kept.name)}`);
    closeAfterAnswer();
  };

  const claim = async (domain) => {
    await runTenantAction(() => adminApi.claimDomain(kept.id, domain), `Swept ${domain} accounts from Public`);
    closeAfterAnswer();
  };

  const chooseRecoveryAdmin = (userId) =>
    runTenantAction(
      () => adminApi.setRecoveryAdmin(kept.id, userId === '' ? null : userId),
      userId === '' ? 'Account recovery turned off' : 'Account recovery enabled',
    );

  const setSsoOnly = (enabled) =>
    runTenantAction(
      () => adminApi.setSSOOnlyLogin(kept.id, enabled),
      enabled ? 'Members may now sign in without a master password' : 'Passwordless sign-in withdrawn',
    );

  // A stored administrator who is not offered shows as "off".
  const storedRecoveryAdmin = currentTenantRow.recoveryAdminId;
  const recoveryValue = keyHolders.some((entry) => entry.id === storedRecoveryAdmin) ? storedRecoveryAdmin : '';

  const facts = [
    ['Organisation', <strong key="name">{asText(kept.name)}</strong>],
    [
      'Parent',
      kept.isRoot === true ? <span style={faint}>root</span> : parentRow ? asText(parentRow.name) : '—',
    ],
    ['Users', asText(kept.users)],
    ['Shared folders', asText(kept.folders)],
    [
      'Status',
      kept.active === true ? <span className="chip ok">active</span> : <span className="chip warn">suspended</span>,
    ],
  ];

  return (
    <Dialog title="Edit organisation" subject={<FactsList facts={facts} />} onClose={close}>
      <div className="field">
        <label htmlFor={nameId}>Name</label>
        <input
          id={nameId}
          className="input"
          autoFocus
          value={draft.name}
          onChange={(event) => setDraft({ ...draft, name: event.target.value })}
          onKeyDown={runOnEnter(saveTenantEdits)}
        />
      </div>
      <div className="field" style={{ marginTop: 12 }}>
        <label htmlFor={domainsId}>Email domains</label>
        <input
          id={domainsId}
          className="input mono"
          spellCheck={false}
          placeholder="example.com, example.org"
          value={draft.domainsText}
          onChange={(event) => setDraft({ ...draft, domainsText: event.target.value })}
          onKeyDown={runOnEnter(saveTenantEdits)}
        />
        <span className="hint">
          Comma-separated. A self-service signup at one of these addresses joins this organisation instead of the
          Public catch-all. A domain belongs to exactly one tenant.
        </span>
      </div>
      {kept.kind === 'standard' && domainsOf(kept).length > 0 && (
        <div className="field" style={{ marginTop: 12 }}>
          <label>Claim existing accounts from Public</label>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
            {domainsOf(kept).map((domain, position) => (
              <button key={position} className="btn ghost small" onClick={() => claim(domain)}>
                Claim @{asText(domain)}
              </button>
            ))}
          </div>
          <span className="hint">
            Moves everyone in the Public catch-all whose address is at that domain into this organisation. Save any
            new domains first.
          </span>
        </div>
      )}
      <div className="dialogrow">
        <button className="btn ghost" onClick={close}>
          Cancel
        </button>
        <button className="btn primary" onClick={saveTenantEdits}>
          Save changes
        </button>
      </div>

      <div className="dialogsep" />
      <h4 className="dialogsub">Security</h4>
      {isManaged ? (
        <>
          <div className="field">
            <label htmlFor={recoveryId}>Recovery administrator</label>
            <CommittedSelect id={recoveryId} className="input" value={recoveryValue} onCommit={chooseRecoveryAdmin}>
              <option value="">off — a forgotten master password cannot be recovered</option>
              {keyHolders.map((entry, position) => (
                <option key={position} value={entry.id}>
                  {asText(entry.email)}
                </option>
              ))}
            </CommittedSelect>
            <span className="hint">
              Members' clients seal a copy of their vault key to this administrator's key, so only they can start a
              recovery — never the server. It means someone in your organisation can open a member's vault; say so
              plainly. Only administrators who have signed in at least once can be nominated.
            </span>
          </div>
          <div className="field" style={{ marginTop: 12 }}>
            <label style={{ display: 'flex', gap: 9, alignItems: 'center', cursor: 'pointer' }}>
              <input
                type="checkbox"
                style={{ accentColor: 'var(--amber)' }}
                checked={currentTenantRow.ssoOnlyLogin === true}
                onChange={(event) => setSsoOnly(event.target.checked)}
              />
              Allow signing in with single sign-on alone
            </label>
            <span className="hint">
              Members' vaults then open from an approved device key instead of a master password. The vault's safety
              on a stolen laptop becomes the safety of the system keystore holding that key. Turning this off
              withdraws passwordless access at once.
            </span>
          </div>
          {keyHolders.length === 0 && (
            <div className="nokey" style={{ marginTop: 12 }}>
              <WarningIcon />
              No administrator in this organisation has signed in from a Zuvavir client yet, so there is no key to seal
              to. Recovery cannot be turned on until one has.
            </div>
          )}
        </>
      ) : (
        <div className="nokey">
          <WarningIcon />
          <span>
            Choose <strong>Manage</strong> on this organisation first to edit its recovery administrator and
            passwordless sign-in — those settings read its own members.
          </span>
        </div>
      )}
    </Dialog>
  );
}
