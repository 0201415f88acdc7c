// What a folder card derives from its row and the user list, without a page.
import { asText } from '../../widgets/rowText.js';

// "2024-05-01T09:30:00.123Z" shows as "2024-05-01 09:30:00.123".
export function folderTimeText(updatedAt) {
  return asText(updatedAt).replace('T', ' ').replace('Z', '');
}

export function countText(count, singular, plural) {
  return `${asText(count)} ${count === 1 ? singular : plural}`;
}

// The users who are not yet members, split by whether they have a sharing key
// to seal the folder key to: only the first can be added.
export function candidateUsers(users, members) {
  const memberUserIds = new Set(members.map((entry) => entry.userId));
  const addableUsers = [];
  const keylessUsers = [];
  for (const user of users) {
    if (memberUserIds.has(user.id)) continue;
    if (user.hasKeys === true) addableUsers.push(user);
    else keylessUsers.push(user);
  }
  return { addableUsers, keylessUsers };
}

export function keylessSentence(keylessUsers) {
  const n = keylessUsers.length;
  const who = n === 1 ? `${n} user has` : `${n} users have`;
  const emails = keylessUsers.map((user) => user.email).join(', ');
  return `${who} never signed in, so they have no sharing key yet and cannot be added: ${emails}`;
}

// A role change touches only the role; an addition carries the member's
// public key exactly as their row holds it, for the folder key to be sealed to.
export function roleChangeGrant(member, role) {
  return { userId: member.userId, role, existing: true };
}

export function additionGrant(user, role) {
  return { userId: user.id, publicKey: user.publicKey, role, existing: false };
}

// The ids of the folders whose key this session holds, compared as exact text.
export function keyedFolderSet(keyedFolders) {
  return new Set((Array.isArray(keyedFolders) ? keyedFolders : []).filter((id) => typeof id === 'string'));
}
