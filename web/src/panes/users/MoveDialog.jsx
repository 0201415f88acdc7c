import React, { useId } from 'react';
import { Dialog, FactsList } from '../../widgets/index.js';
import { destinationLabel } from './userRules.js';
import { userFacts } from './userFacts.jsx';

// draft: {user, target}; the destinations follow the current tenant list.
export function MoveDialog({ draft, destinations, onTarget, onMove, onClose }) {
  const selectId = useId();
  return (
    <Dialog title="Move account" subject={<FactsList facts={userFacts(draft.user)} />} onClose={onClose}>
      <p className="hint" style={{ marginTop: 0 }}>
        Moving an account reassigns its tenant and removes it from this organisation's groups and shared folders. It
        also drops any administrative role — the destination admin can re-grant one.
      </p>
      <div className="field">
        <label htmlFor={selectId}>Destination tenant</label>
        <select id={selectId} className="input" value={draft.target} onChange={(event) => onTarget(event.target.value)}>
          {destinations.map((tenant) => (
            <option key={tenant.id} value={tenant.id}>
              {destinationLabel(tenant)}
            </option>
          ))}
        </select>
      </div>
      <div className="dialogrow">
        <button className="btn ghost" onClick={onClose}>
          Cancel
        </button>
        <button className="btn primary" onClick={onMove}>
          Move account
        </button>
      </div>
    </Dialog>
  );
}
