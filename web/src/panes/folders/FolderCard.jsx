import React, { useState } from 'react';
import { adminApi } from '../../bridge/api.js';
import {
  CardHead,
  ChevronIcon,
  CommittedSelect,
  ShareIcon,
  TrashIcon,
  UserPicker,
  WarningIcon,
  asText,
  besideRows,
  controlNamed,
  handFocusTo,
  keepFocus,
  memberRoleHints,
  rowKeys,
  rowsOf,
  memberRoles,
  useActionRunner,
} from '../../widgets/index.js';
import {
  additionGrant,
  candidateUsers,
  countText,
  folderTimeText,
  keylessSentence,
  roleChangeGrant,
} from './folderRules.js';

const membersOf = (folder) => rowsOf(folder.members);
const hintOf = (role) => (Object.hasOwn(memberRoleHints, role) ? memberRoleHints[role] : undefined);

// One shared folder: its head, and when open its members, the add row and deletion.
export function FolderCard({ folder, users, hasKey, nameField, onChanged }) {
  const runFolderAction = useActionRunner(onChanged);
  const [isOpen, setIsOpen] = useState(false);
  const [addRole, setAddRole] = useState('read');
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const members = membersOf(folder);
  const name = asText(folder.name);

  const toggle = () => setIsOpen((open) => !open);
  return (
    <div className="card">
      <CardHead open={isOpen} onToggle={toggle}>
        <ChevronIcon open={isOpen} />
        <span className="fname" style={{ minWidth: 0 }} title={name}>
          <ShareIcon />{' '}
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{name}</span>
        </span>
        {/* The name gives way first: the counts and the time stay on one line. */}
        <div className="cardmeta" style={{ flexShrink: 0 }}>
          <span>{countText(folder.itemCount, 'item', 'items')}</span>
          <span>{countText(members.length, 'member', 'members')}</span>
          <span className="mono">{folderTimeText(folder.updatedAt)}</span>
          {!hasKey && (
            <span className="chip warn" title="You don't hold this folder's key">
              no key
            </span>
          )}
        </div>
      </CardHead>
      {isOpen && (
        <FolderBody
          folder={folder}
          name={name}
          members={members}
          users={users}
          hasKey={hasKey}
          addRole={addRole}
          setAddRole={setAddRole}
          confirmingDelete={confirmingDelete}
          setConfirmingDelete={setConfirmingDelete}
          runFolderAction={runFolderAction}
          nameField={nameField}
        />
      )}
    </div>
  );
}

function FolderBody({
  folder,
  name,
  members,
  users,
  hasKey,
  addRole,
  setAddRole,
  confirmingDelete,
  setConfirmingDelete,
  runFolderAction,
  nameField,
}) {
  const { addableUsers, keylessUsers } = candidateUsers(users, members);
  const memberKeys = rowKeys(members, (entry) => entry.userId);

  const changeRole = (member, role) =>
    runFolderAction(
      () => adminApi.setMember(folder.id, roleChangeGrant(member, role)),
      `${asText(member.email)} is now ${role}`,
    );
  const revoke = (member) =>
    runFolderAction(() => adminApi.removeMember(folder.id, member.userId), `Removed ${asText(member.email)}`);
  const add = (user) =>
    runFolderAction(
      () => adminApi.setMember(folder.id, additionGrant(user, addRole)),
      `Granted ${asText(user.email)} ${addRole} access`,
    );
  const remove = () => runFolderAction(() => adminApi.deleteFolder(folder.id), `Deleted ${name}`);

  return (
    <div className="cardbody">
      {!hasKey && (
        <div className="nokey">
          <WarningIcon />
          <span>
            You don't hold this folder's encryption key, so you cannot add new members or read its contents. You can
            still change existing members' roles or remove them. To grant access, ask a current member to add you, or
            have them add the user directly.
          </span>
        </div>
      )}
      {members.length === 0 ? (
        <div className="empty">No members yet.</div>
      ) : (
        <table className="table">
          <thead>
            <tr>
              <th>Member</th>
              <th style={{ width: 170 }}>Role</th>
              <th style={{ width: 110 }} />
            </tr>
          </thead>
          <tbody>
            {members.map((member, position) => (
              <tr key={memberKeys[position]}>
                <td className="grow">{asText(member.email)}</td>
                <td>
                  <RoleSelect
                    className="input"
                    label={`Role of ${asText(member.email)}`}
                    role={member.role}
                    toServer
                    onChoose={(role) => changeRole(member, role)}
                  />
                </td>
                <td>
                  <button
                    className="btn danger small"
                    onClick={(event) => {
                      // The row goes with the reload: the next row's Revoke, else the card's next control.
                      const row = event.currentTarget.closest('tr');
                      const body = row.closest('.cardbody');
                      keepFocus(
                        besideRows(row, (other) => controlNamed(other, 'Revoke')),
                        () => body.querySelector('.userpicker input'),
                        () => controlNamed(body, 'Delete folder'),
                      );
                      revoke(member);
                    }}
                  >
                    Revoke
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="addrow memberrow">
        <RoleSelect
          className="input addrole"
          label="Role for new members"
          role={addRole}
          disabled={!hasKey}
          onChoose={setAddRole}
        />
        <UserPicker
          users={addableUsers}
          onPick={add}
          disabled={!hasKey}
          placeholder={hasKey ? `Add a member as “${addRole}” — search by email…` : "You don't hold this folder's key"}
        />
      </div>
      {keylessUsers.length > 0 && (
        <p className="panesub" style={{ marginTop: 12, marginBottom: 0 }}>
          {keylessSentence(keylessUsers)}
        </p>
      )}
      <div style={{ marginTop: 16, display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
        {confirmingDelete ? (
          <>
            <span style={{ alignSelf: 'center', fontSize: 12.5, color: 'var(--danger)' }}>
              Delete “{name}” and all {asText(folder.itemCount)} items for every member?
            </span>
            <button
              className="btn ghost small"
              onClick={(event) => {
                handFocusTo(event, 'Delete folder');
                setConfirmingDelete(false);
              }}
            >
              Cancel
            </button>
            <button
              className="btn danger small"
              onClick={(event) => {
                // The card goes with the reload: the next card's head, else the new folder's name.
                const card = event.currentTarget.closest('.card');
                keepFocus(besideRows(card, (other) => other.querySelector('.cardhead')), nameField);
                remove();
              }}
            >
              <TrashIcon /> Delete permanently
            </button>
          </>
        ) : (
          <button
            className="btn danger small"
            onClick={(event) => {
              handFocusTo(event, 'Cancel');
              setConfirmingDelete(true);
            }}
          >
            <TrashIcon /> Delete folder
          </button>
        )}
      </div>
    </div>
  );
}

// The member roles; a role outside them shows as itself and cannot be chosen
// again. A role sent to the server at once (toServer) goes only when chosen
// for good, not while the arrow keys look through the roles.
function RoleSelect({ className, label, role, disabled = false, toServer = false, onChoose }) {
  const value = typeof role === 'string' ? role : '';
  const known = memberRoles.includes(value);
  const select = { className, 'aria-label': label, title: hintOf(value), value, disabled };
  const options = (
    <>
      {!known && (
        <option value={value} disabled>
          {value === '' ? '—' : value}
        </option>
      )}
      {memberRoles.map((entry) => (
        <option key={entry} value={entry}>
          {entry}
        </option>
      ))}
    </>
  );
  return toServer ? (
    <CommittedSelect {...select} onCommit={onChoose}>
      {options}
    </CommittedSelect>
  ) : (
    <select {...select} onChange={(event) => onChoose(event.target.value)}>
      {options}
    </select>
  );
}
