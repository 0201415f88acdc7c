import React from 'react';
import { asText, roleChipClasses, roleLabel } from './userRules.js';

export function StatusChip({ active }) {
  return active ? <span className="chip ok">active</span> : <span className="chip warn">suspended</span>;
}

export function SharingKeyChip({ hasKeys }) {
  return hasKeys ? <span className="chip ok">ready</span> : <span className="chip warn">never signed in</span>;
}

// The four facts that head the dialogs opened on one account.
export function userFacts(user) {
  return [
    ['Account', <span className="mono">{asText(user.email)}</span>],
    ['Role', <span className={roleChipClasses(user.role)}>{roleLabel(user.role)}</span>],
    ['Status', <StatusChip active={user.active} />],
    ['Sharing key', <SharingKeyChip hasKeys={user.hasKeys} />],
  ];
}
