import React, { useEffect, useRef } from 'react';
import { Dialog, FactsList, recoverFocus } from '../../widgets/index.js';
import { userFacts } from './userFacts.jsx';
import { asText } from './userRules.js';

export function DevicesDialog({ user, devices, onApprove, onClose }) {
  const waiting = devices.filter((device) => !device.approved).length;
  const body = useRef(null);
  // The device whose Approve was pressed last.
  const approvedId = useRef(null);

  // The list fetched again after an approval has no Approve for that device:
  // the focus goes on to the next device's Approve, else to the close button.
  useEffect(() => {
    const box = body.current?.closest('[role="dialog"]');
    if (approvedId.current === null || !box) return;
    const at = devices.findIndex((device) => device.id === approvedId.current);
    const next = devices.slice(at + 1).find((device) => !device.approved);
    const approveOf = (device) => device && box.querySelector(`button[data-device="${CSS.escape(String(device.id))}"]`);
    recoverFocus(approveOf(next), box.querySelector('.dialoghead .iconclose'));
  }, [devices]);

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
                    <button
                      className="btn small"
                      data-device={String(device.id)}
                      onClick={() => {
                        approvedId.current = device.id;
                        onApprove(device.id);
                      }}
                    >
                      Approve
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p className="panesub" ref={body}>
        Approving seals a copy of this person's vault key to that machine, using your own key to open the copy they
        escrowed to you. Only do it when you are satisfied the request is genuinely theirs — a device approved here
        can read everything in their vault.
      </p>
    </Dialog>
  );
}
