import { rowsOf } from '../../widgets/rowText.js';

// How the provisioning card words its token list.

export function tokenCountText(count) {
  return `${count} token${count === 1 ? '' : 's'}`;
}

// "2024-05-01T10:00:00.000Z" reads "2024-05-01 10:00:00.000"; anything else
// the server sent stays as it is.
export function tokenTimeText(value) {
  if (typeof value !== 'string') return '—';
  return value.replace('T', ' ').replace('Z', '');
}

export function lastUsedText(value) {
  return value === null || value === undefined || value === '' ? 'never' : tokenTimeText(value);
}

export function tokenRows(list) {
  return rowsOf(list);
}

// The one-time record of a generated token, or null when the answer holds no
// token text to show.
export function issuedTokenOf(answer) {
  if (answer === null || typeof answer !== 'object' || typeof answer.token !== 'string' || answer.token === '') {
    return null;
  }
  return { name: typeof answer.name === 'string' ? answer.name : '', token: answer.token };
}
