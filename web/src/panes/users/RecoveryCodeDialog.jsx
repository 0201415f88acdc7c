import React from 'react';
import { Dialog, FactsList } from '../../widgets/index.js';

const codeStyle = {
  fontSize: 19,
  letterSpacing: '0.08em',
  textAlign: 'center',
  padding: '14px 0',
  color: 'var(--amber)',
  userSelect: 'all',
};

// The code is a secret shown once: it lives only in the caller's state and
// goes when this dialog does.
export function RecoveryCodeDialog({ email, code, onClose }) {
  const facts = [
    ['Account', <span className="mono">{email}</span>],
    ['Valid for', '48 hours, one use'],
  ];
  return (
    <Dialog title="Recovery code issued" subject={<FactsList facts={facts} />} onClose={onClose}>
      <div className="mono" style={codeStyle}>
        {code}
      </div>
      <p className="panesub" style={{ marginTop: 0 }}>
        Give this to {email} by a channel you trust — in person, or on a call you placed. It is shown{' '}
        <strong>once</strong>: it is not stored here or on the server, and nobody can produce it again without
        issuing a new one.
      </p>
      <p className="panesub">
        They enter it on the Zuvavir sign-in screen under <em>Recover my account</em>, choose a new master password,
        and their vault opens with everything intact.
      </p>
      <div className="dialogrow">
        <button className="btn primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
