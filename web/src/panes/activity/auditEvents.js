// How activity rows read on screen: event labels, time stamps and the search
// over the rows already loaded.
import { matchingRows } from '../../widgets/paging.js';

export const actionLabels = {
  'user.login': 'Sign-in',
  'user.register': 'Account created',
  'user.role': 'Role changed',
  'user.suspend': 'Suspended',
  'user.activate': 'Reactivated',
  'folder.create': 'Folder created',
  'folder.delete': 'Folder deleted',
  'folder.member.add': 'Member added',
  'folder.member.remove': 'Member removed',
  'folder.member.role': 'Member role changed',
  'folder.push': 'Folder items written',
  'vault.push': 'Vault synced',
  'secret.reveal': 'Password revealed',
  'secret.copy': 'Password copied',
};

export const filterActions = [
  'user.login',
  'user.register',
  'user.role',
  'user.suspend',
  'folder.create',
  'folder.delete',
  'folder.member.add',
  'folder.member.remove',
  'vault.push',
  'secret.reveal',
  'secret.copy',
];

// Server fields are shown only when they are text (or a number); anything
// else reads as empty rather than as "undefined" or "[object Object]".
export function fieldText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  return '';
}

export function actionLabel(code) {
  const text = fieldText(code);
  return Object.hasOwn(actionLabels, text) ? actionLabels[text] : text;
}

// 2024-05-01T10:00:00.123Z reads 2024-05-01 10:00:00; a numeric offset keeps
// its fraction and offset.
export function formatAuditTime(createdAt) {
  return fieldText(createdAt).replace('T', ' ').replace(/\.\d+Z$/, '');
}

// The event code is searched, not its label.
export function auditSearchKey(row) {
  return [row.actorEmail, row.action, row.targetName, row.detail].map(fieldText).join(' ');
}

export function matchingAuditRows(rows, search) {
  return matchingRows(rows, auditSearchKey, search);
}
