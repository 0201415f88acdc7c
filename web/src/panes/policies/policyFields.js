// The policies the pane edits, in the order shown, and how a typed number
// becomes the stored value.

export const policyNumberFields = [
  {
    key: 'minMasterPasswordLength',
    label: 'Minimum master password length',
    min: 8,
    max: 64,
    fallback: 10,
    hint: 'Applied when a user creates an account. Existing accounts are unaffected.',
  },
  {
    key: 'generatorMinLength',
    label: 'Minimum generated password length',
    min: 8,
    max: 128,
    fallback: 8,
    hint: 'Floor for the built-in password generator.',
  },
  {
    key: 'maxAutoLockMinutes',
    label: 'Maximum auto-lock delay (minutes, 0 = no limit)',
    min: 0,
    max: 1440,
    fallback: 0,
    hint: 'Caps how long a user may leave their vault unlocked while idle.',
  },
];

export const folderCreationField = {
  key: 'sharedFolderCreation',
  label: 'Who may create shared folders',
  options: [
    { value: 'admins', label: 'Administrators only' },
    { value: 'managers', label: 'Administrators and folder managers' },
  ],
  hint: 'Folder creation happens in this console regardless; this governs client UI.',
};

// A cleared field or a zero takes the field's fallback; anything else the
// number conversion gives (negative, fractional, out of range) is kept as is:
// the range only steers the spin buttons.
export function typedPolicyNumber(field, text) {
  const value = Number(text);
  return value === 0 || Number.isNaN(value) ? field.fallback : value;
}

// Only an object can be edited key by key; anything else leaves the pane empty.
export function editablePolicies(answer) {
  return answer !== null && typeof answer === 'object' && !Array.isArray(answer) ? answer : null;
}
