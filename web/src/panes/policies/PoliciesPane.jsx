import React, { useId, useState } from 'react';
import { adminApi, errorText } from '../../bridge/api.js';
import { BusyButton, runOnEnter, useMountedCheck, useOnCreate, useToast } from '../../widgets/index.js';
import { editablePolicies, folderCreationField, policyNumberFields, typedPolicyNumber } from './policyFields.js';

function PolicyRow({ label, hint, children }) {
  const id = useId();
  return (
    <div className="policyrow">
      <div className="field">
        <label htmlFor={id}>{label}</label>
        {children(id)}
      </div>
      <div className="hint">{hint}</div>
    </div>
  );
}

export function PoliciesPane() {
  const showToast = useToast();
  const isMounted = useMountedCheck();
  const [policyDraft, setPolicyDraft] = useState(null);
  const [policySaving, setPolicySaving] = useState(false);

  // A pane made for another tenant or administrator is gone by the time a
  // late answer arrives, and that answer must not be shown.
  useOnCreate(() => {
    adminApi.getPolicies().then(
      (answer) => {
        if (isMounted()) setPolicyDraft(editablePolicies(answer));
      },
      (reason) => {
        if (isMounted()) showToast(errorText(reason), 'error');
      },
    );
  });

  const updatePolicy = (patch) => setPolicyDraft((draft) => ({ ...draft, ...patch }));

  // The outcome of a save is shown even after the pane has gone: the
  // administrator has to learn whether the change was stored.
  const savePolicies = async () => {
    setPolicySaving(true);
    try {
      await adminApi.setPolicies(policyDraft);
      showToast('Policies saved — clients apply them on next sign-in');
    } catch (reason) {
      showToast(errorText(reason), 'error');
    } finally {
      setPolicySaving(false);
    }
  };

  if (!policyDraft) return <div className="pane" />;

  return (
    <div className="pane">
      <div className="panehead">
        <h2>Policies</h2>
      </div>
      <p className="panesub">
        Organisation-wide defaults served to every client. These are enforced by the Zuvavir app at sign-in and when
        saving items; they are not a substitute for server-side access control, which is always enforced.
      </p>
      <div className="policygrid">
        {policyNumberFields.map((field) => (
          <PolicyRow key={field.key} label={field.label} hint={field.hint}>
            {(id) => (
              <input
                id={id}
                type="number"
                className="input mono"
                min={field.min}
                max={field.max}
                value={policyDraft[field.key] ?? ''}
                onChange={(event) => updatePolicy({ [field.key]: typedPolicyNumber(field, event.target.value) })}
                onKeyDown={runOnEnter(savePolicies, !policySaving)}
              />
            )}
          </PolicyRow>
        ))}
        <PolicyRow label={folderCreationField.label} hint={folderCreationField.hint}>
          {(id) => (
            <select
              id={id}
              className="input"
              value={policyDraft[folderCreationField.key] ?? ''}
              onChange={(event) => updatePolicy({ [folderCreationField.key]: event.target.value })}
            >
              {folderCreationField.options.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          )}
        </PolicyRow>
      </div>
      <div style={{ marginTop: 22 }}>
        <BusyButton type="button" className="btn primary" busy={policySaving} onClick={savePolicies}>
          {policySaving ? 'Saving…' : 'Save policies'}
        </BusyButton>
      </div>
    </div>
  );
}
