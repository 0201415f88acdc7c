import React, { useId } from 'react';
import { BusyButton, ShieldIcon, runOnEnter } from '../../widgets/index.js';
import { CopyField } from './CopyField.jsx';
import { ConnectionTestResult } from './ConnectionTestResult.jsx';
import { issuerPlaceholder } from './ssoSettings.js';

const checkboxLine = { display: 'flex', gap: 9, alignItems: 'center', cursor: 'pointer' };

function CheckboxLine({ checked, onChange, children }) {
  return (
    <label style={checkboxLine}>
      <input
        type="checkbox"
        checked={checked}
        style={{ accentColor: 'var(--amber)' }}
        onChange={(event) => onChange(event.target.checked)}
      />
      {children}
    </label>
  );
}

// Issuer, client id and secret: typed in the mono face, never spell-checked.
function MonoField({ label, type = 'text', value, placeholder, onChange, onKeyDown }) {
  const inputId = useId();
  return (
    <div className="field">
      <label htmlFor={inputId}>{label}</label>
      <input
        id={inputId}
        type={type}
        className="input mono"
        spellCheck={false}
        value={value}
        placeholder={placeholder}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}

// The OpenID Connect settings of the tenant. `form` is the configuration as
// the form reads it (readSsoConfig); edits go back through onPatch.
export function SingleSignOnCard({
  form,
  onPatch,
  clientSecretText,
  onClientSecretChange,
  testResult,
  saving,
  onSave,
  onTest,
}) {
  const providerId = useId();
  // Enter in a field saves, as "Save settings" does.
  const saveOnEnter = runOnEnter(onSave, !saving);
  // A provider the select cannot show reads as unchosen rather than as the first option.
  const knownProvider = form.provider === 'entra' || form.provider === 'okta';
  return (
    <div className="card" style={{ marginBottom: 18 }}>
      <div className="cardhead" style={{ cursor: 'default' }}>
        <span className="fname">
          <ShieldIcon size={16} />
          Single sign-on (OIDC)
        </span>
        <div className="cardmeta">
          {form.enabled ? <span className="chip ok">enabled</span> : <span className="chip">disabled</span>}
          {form.enforce && form.enabled && <span className="chip admin">enforced</span>}
        </div>
      </div>
      <div className="cardbody">
        <div className="policygrid" style={{ maxWidth: 640 }}>
          <CheckboxLine checked={form.enabled} onChange={(enabled) => onPatch({ enabled })}>
            Allow signing in with an identity provider
          </CheckboxLine>
          <div className="field">
            <label htmlFor={providerId}>Provider</label>
            <select
              id={providerId}
              className="input"
              value={knownProvider ? form.provider : ''}
              onChange={(event) => onPatch({ provider: event.target.value })}
            >
              {!knownProvider && (
                <option value="" disabled>
                  choose a provider
                </option>
              )}
              <option value="entra">Microsoft Entra ID</option>
              <option value="okta">Okta</option>
            </select>
          </div>
          <div className="policyrow">
            <MonoField
              label="Issuer URL"
              value={form.issuer}
              placeholder={issuerPlaceholder(form.provider)}
              onChange={(issuer) => onPatch({ issuer })}
              onKeyDown={saveOnEnter}
            />
            <span className="hint">
              Zuvavir appends <span className="mono">/.well-known/openid-configuration</span> to discover the rest.
            </span>
          </div>
          <MonoField
            label="Client ID"
            value={form.clientId}
            onChange={(clientId) => onPatch({ clientId })}
            onKeyDown={saveOnEnter}
          />
          <div className="policyrow">
            <MonoField
              label="Client secret"
              type="password"
              value={clientSecretText}
              placeholder={form.clientSecretSet ? '•••••••• (stored — leave blank to keep)' : 'paste the secret'}
              onChange={onClientSecretChange}
              onKeyDown={saveOnEnter}
            />
            <span className="hint">
              Stored encrypted on the server and never shown again. Leave blank to keep the current one.
            </span>
          </div>
          <div className="policyrow">
            <div className="field">
              <label>Email domains</label>
              {form.domains.length > 0 ? (
                <div className="mono">{form.domains.join(', ')}</div>
              ) : (
                <div className="mono" style={{ color: 'var(--faint)' }}>
                  none claimed — applies to everyone here
                </div>
              )}
            </div>
            <span className="hint">
              Claimed on the <strong>Tenants</strong> tab, because they also decide which organisation a
              self-service signup joins. Single sign-on is offered to these addresses; with none claimed it is
              offered to everyone in this tenant.
            </span>
          </div>
          <div className="policyrow">
            <CheckboxLine checked={form.enforce} onChange={(enforce) => onPatch({ enforce })}>
              Require single sign-on for those addresses
            </CheckboxLine>
            <span className="hint">
              Blocks master-password sign-in for matching addresses. Make sure sign-on works before turning this
              on, or you will lock people out.
            </span>
          </div>
          <CopyField
            label="Redirect URI"
            value={form.redirectUri}
            hint="Register this exact URL in your identity provider."
          />
          {testResult !== null && <ConnectionTestResult result={testResult} />}
          <div style={{ display: 'flex', gap: 10 }}>
            <BusyButton type="button" className="btn primary" busy={saving} onClick={onSave}>
              {saving ? 'Saving…' : 'Save settings'}
            </BusyButton>
            <button type="button" className="btn" onClick={onTest}>
              Test connection
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
