import React, { useState } from 'react';
import { Dialog, FactsList, permissionActions, permissionAreas } from '../../widgets/index.js';
import { asText, editablePermissions, isGranted, togglePermission } from './userRules.js';
import { userFacts } from './userFacts.jsx';

const capitalised = { textTransform: 'capitalize' };

export function PermissionsEditor({ user, onSave }) {
  // Taken from the row once: a reload while the dialog is open keeps the edits.
  const [value, setValue] = useState(() => editablePermissions(user.permissions));
  return (
    <>
      <p className="panesub" style={{ marginTop: 0, marginBottom: 12 }}>
        Delegate specific administrative work without making {asText(user.email)} an administrator. Each resource and
        operation is independent, and a grant only ever applies inside this tenant.
      </p>
      <table className="table">
        <thead>
          <tr>
            <th>Resource</th>
            {permissionActions.map((action) => (
              <th key={action} style={{ ...capitalised, width: 90 }}>
                {action}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {permissionAreas.map((area) => (
            <tr key={area}>
              <td style={capitalised}>{area}</td>
              {permissionActions.map((action) => (
                <td key={action}>
                  <input
                    type="checkbox"
                    aria-label={`${area} ${action}`}
                    style={{ accentColor: 'var(--amber)' }}
                    checked={isGranted(value, area, action)}
                    onChange={() => setValue((current) => togglePermission(current, area, action))}
                  />
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <div className="dialogrow">
        <button className="btn primary" onClick={() => onSave(value)}>
          Save permissions
        </button>
      </div>
    </>
  );
}

export function PermissionsDialog({ user, onSave, onClose }) {
  return (
    <Dialog title="Delegated permissions" wide subject={<FactsList facts={userFacts(user)} />} onClose={onClose}>
      <PermissionsEditor key={user.id} user={user} onSave={onSave} />
    </Dialog>
  );
}
