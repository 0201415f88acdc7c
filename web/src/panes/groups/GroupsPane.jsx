import React, { useMemo, useRef, useState } from 'react';
import { adminApi } from '../../bridge/api.js';
import {
  BusyButton,
  CardHead,
  PlusIcon,
  TrashIcon,
  UserPicker,
  asText,
  besideRows,
  keepFocus,
  rowKeys,
  rowsOf,
  runOnEnter,
  useActionRunner,
} from '../../widgets/index.js';

const memberCountText = (n) => (n === 1 ? '1 member' : `${n} members`);

// User ids are text: anything else in the list names no one.
const memberIdsOf = (group) =>
  Array.isArray(group.memberIds) ? group.memberIds.filter((id) => typeof id === 'string') : [];

// Long names and e-mails are cut with an ellipsis; the whole text is in the tooltip.
const clipped = { display: 'block', minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

function GroupCard({
  group,
  users,
  open,
  onToggle,
  runGroupAction,
  nameField,
}) {
  const memberIds = memberIdsOf(group);
  const groupMemberIds = new Set(memberIds);
  const groupMembers = users.filter((user) => groupMemberIds.has(user.id));
  const chipKeys = rowKeys(groupMembers, (user) => user.id);
  const name = asText(group.name);

  return (
    <div className="card">
      <CardHead open={open} onToggle={onToggle}>
        <span className="fname" style={clipped} title={name}>
          {name}
        </span>
        <div className="cardmeta" style={{ flex: 'none' }}>
          <span>{memberCountText(memberIds.length)}</span>
        </div>
      </CardHead>
      {open && (
        <div className="cardbody">
          {groupMembers.length === 0 ? (
            <p className="panesub" style={{ marginTop: 0 }}>
              No members yet — search below to add people.
            </p>
          ) : (
            <div className="memberchips">
              {groupMembers.map((user, position) => {
                const email = asText(user.email);
                return (
                  <span key={chipKeys[position]} className="memberchip" style={{ maxWidth: '100%' }}>
                    <span style={clipped} title={email}>
                      {email}
                    </span>
                    <button
                      type="button"
                      className="mc-x"
                      style={{ flex: 'none' }}
                      title={`Remove ${email}`}
                      aria-label={`Remove ${email}`}
                      onClick={(event) => {
                        // The chip goes with the reload: the next chip's ✕, else the picker.
                        const chip = event.currentTarget.closest('.memberchip');
                        const body = chip.closest('.cardbody');
                        keepFocus(
                          besideRows(chip, (other) => other.querySelector('.mc-x')),
                          () => body.querySelector('.userpicker input'),
                        );
                        runGroupAction(() => adminApi.setGroupMember(group.id, user.id, false), `Removed ${email}`);
                      }}
                    >
                      ✕
                    </button>
                  </span>
                );
              })}
            </div>
          )}
          <UserPicker
            users={users}
            exclude={groupMemberIds}
            placeholder="Add a member — search by email…"
            onPick={(user) =>
              runGroupAction(() => adminApi.setGroupMember(group.id, user.id, true), `Added ${asText(user.email)}`)
            }
          />
          <div style={{ marginTop: 14, display: 'flex', justifyContent: 'flex-end' }}>
            <button
              type="button"
              className="btn danger small"
              onClick={(event) => {
                // The card goes with the reload: the next card's head, else the new group's name.
                const card = event.currentTarget.closest('.card');
                keepFocus(besideRows(card, (other) => other.querySelector('.cardhead')), nameField);
                runGroupAction(() => adminApi.deleteGroup(group.id), `Deleted ${name}`);
              }}
            >
              <TrashIcon />
              Delete group
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export function GroupsPane({ groups = [], users = [], onChanged }) {
  const [newGroupName, setNewGroupName] = useState('');
  // The open card by its row key, so rows that share an id or have none open one at a time.
  const [openKey, setOpenKey] = useState(null);
  // A group made by a second press would be an unseen duplicate, so Create
  // waits for its answer; the ref also stops an Enter pressed before the re-render.
  const [creating, setCreating] = useState(false);
  const creatingNow = useRef(false);
  const nameField = useRef(null);

  const runGroupAction = useActionRunner(onChanged);
  const rows = useMemo(() => rowsOf(groups), [groups]);
  const userRows = useMemo(() => rowsOf(users), [users]);
  const cardKeys = rowKeys(rows, (row) => row.id);

  const trimmedName = newGroupName.trim();
  const submitNewGroup = async () => {
    if (trimmedName === '' || creatingNow.current) return;
    creatingNow.current = true;
    setCreating(true);
    await runGroupAction(() => adminApi.createGroup(trimmedName), `Created ${trimmedName}`);
    creatingNow.current = false;
    setCreating(false);
    setNewGroupName('');
    // The emptied field disables Create: the field is where the next name goes.
    keepFocus(nameField);
  };

  const toggle = (key) => setOpenKey((current) => (current === key ? null : key));

  return (
    <section className="pane">
      <div className="panehead">
        <h2>Groups</h2>
        <div className="spacer" />
        <input
          ref={nameField}
          type="text"
          className="input"
          style={{ width: 220 }}
          placeholder="New group name"
          aria-label="New group name"
          value={newGroupName}
          onChange={(event) => setNewGroupName(event.target.value)}
          onKeyDown={runOnEnter(submitNewGroup)}
        />
        <BusyButton
          type="button"
          className="btn primary"
          disabled={trimmedName === ''}
          busy={creating}
          onClick={submitNewGroup}
        >
          <PlusIcon />
          Create
        </BusyButton>
      </div>
      <p className="panesub">
        Groups organise your directory. Because every member&apos;s folder key is sealed individually, granting folder
        access is still done per user on the Shared folders tab — groups tell you who should be in which folder.
      </p>
      {rows.length === 0 ? (
        <div className="empty">No groups yet.</div>
      ) : (
        <div className="cards">
          {rows.map((group, position) => (
            <GroupCard
              key={cardKeys[position]}
              group={group}
              users={userRows}
              open={openKey === cardKeys[position]}
              onToggle={() => toggle(cardKeys[position])}
              runGroupAction={runGroupAction}
              nameField={nameField}
            />
          ))}
        </div>
      )}
    </section>
  );
}
