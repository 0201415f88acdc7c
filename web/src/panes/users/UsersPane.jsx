import React, { useMemo, useRef, useState } from 'react';
import { adminApi, errorText } from '../../bridge/api.js';
import {
  BusyButton,
  CommittedSelect,
  Pager,
  SearchBox,
  besideRows,
  controlNamed,
  handFocusTo,
  isRow,
  keepFocus,
  roleHints,
  roleLabels,
  rowsOf,
  useActionRunner,
  usePagedList,
  useToast,
} from '../../widgets/index.js';
import {
  assignableRoles,
  countSuffix,
  destinationName,
  folderCountsByUser,
  grantedPermissionCount,
  otherTenantsOf,
  roleChipClasses,
  roleLabel,
  userSearchKey,
  asText,
} from './userRules.js';
import { SharingKeyChip, StatusChip } from './userFacts.jsx';
import { MoveDialog } from './MoveDialog.jsx';
import { DevicesDialog } from './DevicesDialog.jsx';
import { RecoveryCodeDialog } from './RecoveryCodeDialog.jsx';
import { PermissionsDialog } from './PermissionsEditor.jsx';

const PAGE_SIZE = 10;
// Wraps rather than widen the column past its width at the window's minimum size.
const actionsStyle = { display: 'flex', flexWrap: 'wrap', justifyContent: 'flex-end', alignItems: 'center', gap: 6 };
const roleSelectStyle = { padding: '4px 8px', fontSize: 12, width: '100%' };
// At the window's minimum size the fixed columns would leave the address too
// narrow for even a short one; they give up a little of their width instead.
const emailCellStyle = { minWidth: 180 };
// A suspended account's row is dimmed, but no further than its muted and red
// texts keep 4.5:1 against the table, under the pointer's tint too.
const suspendedRowStyle = { opacity: 0.82 };
// What suspends or reactivates a row, whichever it shows once drawn again:
// Suspend is back after Cancel and after Confirm, and turns into Reactivate
// with the reload.
const STATE_CONTROLS = ['Suspend', 'Reactivate'];
// A press of a control that suspends, reactivates or cancels: the focus
// follows to whichever state control the row shows next.
const toStateControl = (action) => (event) => {
  handFocusTo(event, ...STATE_CONTROLS);
  action();
};

export function UsersPane({
  users = [],
  folders = [],
  tenants = [],
  activeTenant = null,
  currentEmail,
  currentUserId = null,
  actorRole = null,
  recoveryAdminId = '',
  onChanged,
}) {
  const showToast = useToast();
  // A row that is not an object cannot be drawn; it is left out rather than break the list.
  const rows = useMemo(() => users.filter(isRow), [users]);
  const list = usePagedList(rows, userSearchKey, PAGE_SIZE);
  const [suspendConfirmId, setSuspendConfirmId] = useState(null);
  const [moveDraft, setMoveDraft] = useState(null);
  const [permissionsUserId, setPermissionsUserId] = useState(null);
  const [devicesView, setDevicesView] = useState(null);
  const [recoveryIssue, setRecoveryIssue] = useState(null);
  const [issuingUserId, setIssuingUserId] = useState(null);
  // The row of the Move that opened the dialog, and the pane's search field.
  const moveOpenerRow = useRef(null);
  const searchField = useRef(null);

  // Counted when the folder list changes, not on every keystroke.
  const folderCounts = useMemo(() => folderCountsByUser(folders), [folders]);
  const otherTenants = otherTenantsOf(tenants, activeTenant);
  const isRecoveryAdmin =
    typeof recoveryAdminId === 'string' && recoveryAdminId !== '' && recoveryAdminId === currentUserId;
  const roleChoices = assignableRoles(actorRole);
  const isSelf = (row) => typeof currentEmail === 'string' && currentEmail !== '' && row.email === currentEmail;

  // On success the toast, the follow-up and a reload that is not waited for;
  // on failure only the error toast.
  const runUserAction = useActionRunner(onChanged);

  const changeRole = (row, role) =>
    runUserAction(() => adminApi.setUserRole(row.id, role), `${row.email} is now ${roleLabel(role)}`);

  const setActive = (row, active) =>
    runUserAction(
      () => adminApi.setUserActive(row.id, active),
      active ? `Reactivated ${row.email}` : `Suspended ${row.email}`,
      () => setSuspendConfirmId(null),
    );

  const move = () => {
    if (moveDraft === null) return;
    const { user, target } = moveDraft;
    // Named now: the toast reads the tenant list as it stood when the move was asked for.
    const name = destinationName(tenants, target);
    const row = moveOpenerRow.current;
    runUserAction(() => adminApi.moveUser(user.id, target), `Moved ${user.email} to ${name}`, () => {
      // The row moved away goes with the reload: the next row's Move, else the search field.
      if (row !== null) {
        keepFocus(() => controlNamed(row, 'Move'), besideRows(row, (other) => controlNamed(other, 'Move')), searchField);
      }
      setMoveDraft(null);
    });
  };

  const openDevices = async (row) => {
    let devices;
    try {
      devices = await adminApi.listUserDevices(row.id);
    } catch (reason) {
      showToast(errorText(reason), 'error');
      return;
    }
    setDevicesView({ user: row, devices: deviceRows(devices) });
  };

  const approveDevice = async (row, deviceId) => {
    try {
      await adminApi.approveUserDevice(row.id, deviceId);
    } catch (reason) {
      showToast(errorText(reason), 'error');
      return;
    }
    showToast('Device approved — their vault will open on it shortly');
    openDevices(row);
  };

  const issueRecovery = async (row) => {
    setIssuingUserId(row.id);
    try {
      const code = await adminApi.issueRecoveryCode(row.id);
      setRecoveryIssue({ email: asText(row.email), code: asText(code) });
    } catch (reason) {
      showToast(errorText(reason), 'error');
    } finally {
      setIssuingUserId(null);
    }
  };

  const savePermissions = (row, value) =>
    runUserAction(
      () => adminApi.setUserPermissions(row.id, value),
      `Permissions updated for ${row.email}`,
      () => setPermissionsUserId(null),
    );

  const permissionsUser =
    permissionsUserId === null ? undefined : rows.find((row) => row.id === permissionsUserId);

  const actionsOf = (row) => {
    const self = isSelf(row);
    const active = Boolean(row.active);
    const controls = [];
    if (!row.isAdmin) {
      controls.push(
        <button
          key="permissions"
          className="btn ghost small"
          onClick={() => setPermissionsUserId((open) => (open === row.id ? null : row.id))}
        >
          Permissions{countSuffix(grantedPermissionCount(row))}
        </button>,
      );
    }
    if (isRecoveryAdmin && active) {
      const waiting = countSuffix(row.pendingDevices, ' waiting');
      controls.push(
        <button key="devices" className={waiting ? 'btn small' : 'btn ghost small'} onClick={() => openDevices(row)}>
          Devices{waiting}
        </button>,
      );
    }
    if (isRecoveryAdmin && !self && active) {
      const issuing = issuingUserId === row.id;
      controls.push(
        <BusyButton
          key="recover"
          className="btn ghost small"
          busy={issuing}
          title="Issue a one-time code that lets this person set a new master password"
          onClick={() => issueRecovery(row)}
        >
          {issuing ? 'Unsealing…' : 'Recover'}
        </BusyButton>,
      );
    }
    if (!self && otherTenants.length > 0) {
      controls.push(
        <button
          key="move"
          className="btn ghost small"
          title="Move this account into another tenant you manage"
          onClick={(event) => {
            moveOpenerRow.current = event.currentTarget.closest('tr');
            setMoveDraft({ user: row, target: otherTenants[0].id });
          }}
        >
          Move
        </button>,
      );
    }
    if (self) {
      controls.push(
        <span key="you" className="chip">
          you
        </span>,
      );
    } else if (!active) {
      controls.push(
        <button
          key="reactivate"
          className="btn small"
          onClick={toStateControl(() => setActive(row, true))}
        >
          Reactivate
        </button>,
      );
    } else if (suspendConfirmId === row.id) {
      controls.push(
        <button
          key="cancel"
          className="btn ghost small"
          onClick={toStateControl(() => setSuspendConfirmId(null))}
        >
          Cancel
        </button>,
        <button
          key="confirm"
          className="btn danger small"
          onClick={toStateControl(() => setActive(row, false))}
        >
          Confirm
        </button>,
      );
    } else {
      controls.push(
        <button
          key="suspend"
          className="btn danger small"
          onClick={(event) => {
            handFocusTo(event, 'Cancel');
            setSuspendConfirmId(row.id);
          }}
        >
          Suspend
        </button>,
      );
    }
    return controls;
  };

  const roleCell = (row) => {
    const hint = typeof row.role === 'string' && Object.hasOwn(roleHints, row.role) ? roleHints[row.role] : undefined;
    if (roleChoices.includes(row.role) && !isSelf(row)) {
      return (
        <CommittedSelect
          className="input"
          style={roleSelectStyle}
          title={hint}
          aria-label={`Role of ${row.email}`}
          value={row.role}
          onCommit={(role) => changeRole(row, role)}
        >
          {roleChoices.map((role) => (
            <option key={role} value={role}>
              {roleLabels[role]}
            </option>
          ))}
        </CommittedSelect>
      );
    }
    return (
      <span className={roleChipClasses(row.role)} title={hint}>
        {roleLabel(row.role)}
      </span>
    );
  };

  return (
    <section className="pane">
      <div className="panehead">
        <h2>Users</h2>
        <div className="spacer" />
        <SearchBox
          value={list.query}
          onChange={list.setQuery}
          placeholder="Search email or role…"
          inputRef={searchField}
        />
      </div>
      <p className="panesub">
        Accounts are created by users themselves from the Zuvavir client, or provisioned from your directory. A user
        gets a sharing key the first time they sign in; until then they cannot be added to shared folders. Suspending
        someone withdraws their access immediately — existing sessions end at once — while leaving their vault and
        folder memberships intact, so it can be undone.
      </p>
      {rows.length === 0 ? (
        <div className="empty">No users have registered yet.</div>
      ) : (
        <>
          <table className="table">
            <thead>
              <tr>
                <th>Email</th>
                <th style={{ width: 190 }}>Role</th>
                <th style={{ width: 130 }}>Status</th>
                <th style={{ width: 190 }}>Sharing key</th>
                <th style={{ width: 100 }}>Folders</th>
                <th style={{ width: 300 }} />
              </tr>
            </thead>
            <tbody>
              {list.pageRows.map((row) => (
                <tr key={row.id} style={row.active ? undefined : suspendedRowStyle}>
                  <td className="grow" style={emailCellStyle}>
                    {asText(row.email)}
                  </td>
                  <td>{roleCell(row)}</td>
                  <td>
                    <StatusChip active={row.active} />
                  </td>
                  <td>
                    <SharingKeyChip hasKeys={row.hasKeys} />
                  </td>
                  <td className="num">{folderCounts.get(row.id) ?? 0}</td>
                  <td>
                    <div style={actionsStyle}>{actionsOf(row)}</div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {list.total === 0 && (
            <div className="empty" style={{ marginTop: 12 }}>
              No users match “{list.query}”.
            </div>
          )}
          <Pager
            page={list.page}
            pageCount={list.pageCount}
            total={list.total}
            fullTotal={list.fullTotal}
            start={list.start}
            shown={list.pageRows.length}
            onPage={list.setPage}
            noun="users"
          />
        </>
      )}
      {moveDraft !== null && (
        <MoveDialog
          draft={moveDraft}
          destinations={otherTenants}
          onTarget={(target) => setMoveDraft((draft) => (draft === null ? draft : { ...draft, target }))}
          onMove={move}
          onClose={() => setMoveDraft(null)}
        />
      )}
      {devicesView !== null && (
        <DevicesDialog
          user={devicesView.user}
          devices={devicesView.devices}
          onApprove={(deviceId) => approveDevice(devicesView.user, deviceId)}
          onClose={() => setDevicesView(null)}
        />
      )}
      {recoveryIssue !== null && (
        <RecoveryCodeDialog
          email={recoveryIssue.email}
          code={recoveryIssue.code}
          onClose={() => setRecoveryIssue(null)}
        />
      )}
      {permissionsUser !== undefined && (
        <PermissionsDialog
          user={permissionsUser}
          onSave={(value) => savePermissions(permissionsUser, value)}
          onClose={() => setPermissionsUserId(null)}
        />
      )}
    </section>
  );
}

// The dialog lists device rows only; any other answer shows as no device.
function deviceRows(answer) {
  return rowsOf(answer);
}
