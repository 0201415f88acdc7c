import React, { useCallback, useEffect, useRef, useState } from 'react';
import { adminApi, errorText } from '../bridge/api.js';
import { BusyButton, CommittedSelect, RefreshIcon, ShieldIcon, asText, focusIsLost, isRow, useToast } from '../widgets/index.js';
import { SignInScreen } from './SignInScreen.jsx';
import { rememberTab, rememberedTab } from './tabMemory.js';
import { announceShown } from './shownSignal.js';
import { TenantsPane } from '../panes/tenants/TenantsPane.jsx';
import { SharedFoldersPane } from '../panes/folders/SharedFoldersPane.jsx';
import { UsersPane } from '../panes/users/UsersPane.jsx';
import { GroupsPane } from '../panes/groups/GroupsPane.jsx';
import { IdentityPane } from '../panes/identity/IdentityPane.jsx';
import { PoliciesPane } from '../panes/policies/PoliciesPane.jsx';
import { ActivityPane } from '../panes/activity/ActivityPane.jsx';

export const consoleTabs = [
  { key: 'tenants', label: 'Tenants' },
  { key: 'folders', label: 'Shared folders' },
  { key: 'users', label: 'Users' },
  { key: 'groups', label: 'Groups' },
  { key: 'identity', label: 'Identity' },
  { key: 'policies', label: 'Policies' },
  { key: 'audit', label: 'Activity' },
];

// Deeper trees than this are indented no further, so a corrupt depth cannot
// build a huge label.
const MAX_INDENT_DEPTH = 64;

const asList = (value) => (Array.isArray(value) ? value : []);
const asObject = (value) => (value !== null && typeof value === 'object' ? value : {});

export function tenantOptionLabel(row) {
  const depth = Number.isInteger(row.depth) && row.depth > 0 ? Math.min(row.depth, MAX_INDENT_DEPTH) : 0;
  return '\u00a0\u00a0'.repeat(depth) + asText(row.name) + (row.active === true ? '' : ' (suspended)');
}

// The arrow keys, Home and End move the focus along the tab list, round at
// the ends. They only move it: selecting a tab loads its pane, which waits
// for Enter, Space or a click. Only the selected tab is in the Tab order,
// so Tab leaves the list from any of them.
function moveTabFocus(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const tabs = [...event.currentTarget.querySelectorAll('[role="tab"]')];
  const at = tabs.indexOf(event.target);
  if (at < 0) return;
  const targets = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: tabs.length - 1 };
  if (!Object.hasOwn(targets, event.key)) return;
  event.preventDefault();
  tabs[(targets[event.key] + tabs.length) % tabs.length].focus();
}

export default function AdminConsole() {
  const showToast = useToast();
  const [status, setStatus] = useState(null);
  const [tab, setTab] = useState(() => rememberedTab(consoleTabs.map((entry) => entry.key), 'folders'));
  const [users, setUsers] = useState([]);
  const [folders, setFolders] = useState([]);
  const [groups, setGroups] = useState([]);
  const [keyedFolders, setKeyedFolders] = useState([]);
  const [tenants, setTenants] = useState([]);
  const [activeTenant, setActiveTenant] = useState(null);
  const [loading, setLoading] = useState(false);

  // Bumped at sign-out: a load still running for the previous administrator
  // must not put that directory back on screen.
  const signInGeneration = useRef(0);
  const statusAsked = useRef(false);
  const lastLoadKey = useRef(null);
  const tabList = useRef(null);

  // A signed-in status and the tenant it names arrive in one render, so a
  // self-loading pane is not made first for the previous tenant.
  const takeStatus = useCallback((answer) => {
    const next = asObject(answer);
    setStatus(next);
    if (next.signedIn === true) setActiveTenant(next.tenantId ?? null);
  }, []);

  const reloadDirectory = useCallback(async () => {
    const generation = signInGeneration.current;
    setLoading(true);
    try {
      const answers = await Promise.all([
        adminApi.listUsers(),
        adminApi.listFolders(),
        adminApi.listGroups(),
        adminApi.keyedFolders(),
        adminApi.listTenants(),
      ]);
      if (generation === signInGeneration.current) {
        const [nextUsers, nextFolders, nextGroups, nextKeyed, nextTenants] = answers.map(asList);
        setUsers(nextUsers);
        setFolders(nextFolders);
        setGroups(nextGroups);
        setKeyedFolders(nextKeyed);
        setTenants(nextTenants);
      }
    } catch (reason) {
      if (generation === signInGeneration.current) showToast(errorText(reason), 'error');
    } finally {
      setLoading(false);
    }
  }, [showToast]);

  const switchTenant = useCallback(
    async (tenantId) => {
      try {
        await adminApi.setTenant(tenantId);
      } catch (reason) {
        showToast(errorText(reason), 'error');
        return;
      }
      setActiveTenant(tenantId);
      await reloadDirectory();
    },
    [reloadDirectory, showToast],
  );

  useEffect(() => {
    if (statusAsked.current) return;
    statusAsked.current = true;
    adminApi.status().then(takeStatus, (reason) => showToast(errorText(reason), 'error'));
  }, [showToast, takeStatus]);

  const statusKnown = status !== null;
  useEffect(() => {
    if (statusKnown) announceShown();
  }, [statusKnown]);

  const signedIn = status?.signedIn === true;
  const statusTenant = status?.tenantId ?? null;

  // After a sign-in on this page the card that held the focus has gone: the
  // selected tab takes it. A page that starts signed in (loaded again after
  // its web process ended) leaves the focus where the engine puts it.
  const signInShown = useRef(false);
  const statusKnownSignedOut = status !== null && !signedIn;
  useEffect(() => {
    if (statusKnownSignedOut) signInShown.current = true;
    else if (signedIn && signInShown.current && focusIsLost()) {
      tabList.current?.querySelector('[aria-selected="true"]')?.focus();
    }
  }, [signedIn, statusKnownSignedOut]);

  // The sign-in load: on each sign-in and on each change of the signed-in tenant.
  useEffect(() => {
    const key = signedIn ? JSON.stringify([statusTenant]) : null;
    if (key === lastLoadKey.current) return;
    lastLoadKey.current = key;
    if (signedIn) reloadDirectory();
  }, [signedIn, statusTenant, reloadDirectory]);

  const signOut = useCallback(async () => {
    let answer;
    try {
      answer = await adminApi.logout();
    } catch {
      return;
    }
    signInGeneration.current += 1;
    setUsers([]);
    setFolders([]);
    setGroups([]);
    setKeyedFolders([]);
    setTenants([]);
    setActiveTenant(null);
    takeStatus(answer);
  }, [takeStatus]);

  if (status === null) return null;
  if (!signedIn) {
    return <SignInScreen rememberedServer={typeof status.serverUrl === 'string' ? status.serverUrl : null} onDone={takeStatus} />;
  }

  const tenantRows = tenants.filter(isRow);
  const activeRow =
    activeTenant === null ? undefined : tenantRows.find((row) => row.id === activeTenant);

  const pane = (() => {
    switch (tab) {
      case 'tenants':
        return (
          <TenantsPane
            tenants={tenants}
            admins={users
              .filter((user) => user?.isAdmin === true)
              .map(({ id, email, hasKeys }) => ({ id, email, hasKeys }))}
            activeTenant={activeTenant}
            canCreate={status.role === 'root_admin' || status.role === 'tenant_admin'}
            onSelect={(tenantId) => {
              switchTenant(tenantId);
            }}
            onChanged={reloadDirectory}
          />
        );
      case 'folders':
        return (
          <SharedFoldersPane folders={folders} users={users} keyedFolders={keyedFolders} onChanged={reloadDirectory} />
        );
      case 'users':
        return (
          <UsersPane
            users={users}
            folders={folders}
            tenants={tenants}
            activeTenant={activeTenant}
            currentEmail={status.email}
            currentUserId={status.userId ?? null}
            actorRole={status.role}
            recoveryAdminId={activeRow?.recoveryAdminId ?? ''}
            onChanged={reloadDirectory}
          />
        );
      case 'groups':
        return <GroupsPane groups={groups} users={users} onChanged={reloadDirectory} />;
      // These three load their own data: a new tenant means a fresh pane.
      case 'identity':
        return <IdentityPane key={JSON.stringify([activeTenant])} />;
      case 'policies':
        return <PoliciesPane key={JSON.stringify([activeTenant])} />;
      case 'audit':
        return <ActivityPane key={JSON.stringify([activeTenant])} />;
      default:
        return null;
    }
  })();

  return (
    <div className="console">
      <header className="topbar">
        <span className="brand">
          <ShieldIcon size={18} />
          {' Zuvavir '}
          <span className="tag">Admin</span>
        </span>
        <nav className="tabs" role="tablist" ref={tabList} onKeyDown={moveTabFocus}>
          {consoleTabs.map((entry) => (
            <button
              key={entry.key}
              role="tab"
              aria-selected={entry.key === tab}
              tabIndex={entry.key === tab ? 0 : -1}
              className={entry.key === tab ? 'tab active' : 'tab'}
              onClick={() => {
                setTab(entry.key);
                rememberTab(entry.key);
              }}
            >
              {entry.label}
            </button>
          ))}
        </nav>
        <div className="whoami">
          {tenants.length > 1 && (
            // A switch reloads the directory and makes the self-loading panes
            // anew: the arrow keys only show another tenant until it is chosen.
            <CommittedSelect
              className="input"
              style={{ width: 190, padding: '5px 10px', fontSize: 12 }}
              title="Organisation these tabs operate on"
              value={activeTenant ?? ''}
              onCommit={switchTenant}
            >
              {tenantRows.map((row, index) => (
                <option key={index} value={asText(row.id)}>
                  {tenantOptionLabel(row)}
                </option>
              ))}
            </CommittedSelect>
          )}
          <BusyButton className="btn ghost small" busy={loading} onClick={() => reloadDirectory()}>
            <RefreshIcon />
            {' '}
            {loading ? 'Loading…' : 'Refresh'}
          </BusyButton>
          <span className="mono" title={asText(status.email)}>
            {asText(status.email)}
          </span>
          <button className="btn ghost small" onClick={signOut}>
            Sign out
          </button>
        </div>
      </header>
      {pane}
    </div>
  );
}
