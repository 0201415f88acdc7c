import React from 'react';
import { Dialog, FactsList } from '../../widgets/index.js';
import { userFacts } from './userFacts.jsx';
import { asText } from './userRules.js';

export function DevicesDialog({ user, devices, onApprove, onClose }) {
  const waiting = devices.filter((device) => !device.approved).length;
  const facts = [
    ...userFacts(user),
    ['Enrolled', devices.length],
    ['Awaiting approval', waiting === 0 ? <span style={{ color: 'var(--faint)' }}>none</span> : waiting],
  ];
  return (
    <Dialog title="Devices" wide subject={<FactsList facts={facts} />} onClose={onClose}>
      {devices.length === 0 ? (
        <div className="empty">This account has not enrolled any device.</div>
      ) : (
        <table className="table">
          <thead>
            <tr>
              <th>Device</th>
              <th style={{ width: 140 }}>Status</th>
              <th style={{ width: 170 }} />
            </tr>
          </thead>
          <tbody>
            {devices.map((device) => (
              <tr key={device.id}>
                <td className="grow mono">{asText(device.name)}</td>
                <td>
                  {device.approved ? (
                    <span className="chip ok">approved</span>
                  ) : (
                    <span className="chip warn">waiting</span>
                  )}
                </td>
                <td style={{ textAlign: 'right' }}>
                  {!device.approved && (
                    <button className="btn small" onClick={() => onApprove(device.id)}>
                      Approve
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p className="panesub">
        Approving seals a copy of this person's vault key to that machine, using your own key to open the copy they
        escrowed to you. Only do it when you are satisfied the request is genuinely theirs — a device approved here
        can read everything in their vault.
      </p>
    </Dialog>
  );
}
