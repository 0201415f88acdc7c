import React, { memo, useMemo, useRef, useState } from 'react';
import { adminApi } from '../../bridge/api.js';
import {
  BusyButton,
  ChevronIcon,
  Pager,
  PlusIcon,
  SearchBox,
  TrashIcon,
  WarningIcon,
  asText,
  besideRows,
  controlNamed,
  handFocusTo,
  keepFocus,
  rowKeys,
  rowsOf,
  runOnEnter,
  useActionRunner,
  usePagedList,
} from '../../widgets/index.js';
import { TenantEditDialog } from './TenantEditDialog.jsx';
import {
  MAX_INDENT_DEPTH,
  allCollapsed,
  createParentId,
  indexTenants,
  tenantSearchKey,
  visibleRows,
} from './tenantTree.js';

const PAGE_SIZE = 10;
const ACTIVE_ROW_BACKGROUND = 'rgba(240,180,41,0.06)';
const faint = { color: 'var(--faint)' };
// Long names are cut with an ellipsis and shown whole in their tooltip.
const clipped = {
  display: 'inline-block',
  // Wider as the window grows past its minimum, where the columns have room to spare.
  maxWidth: 'clamp(200px, calc(100vw - 1150px), 320px)',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  whiteSpace: 'nowrap',
  verticalAlign: 'bottom',
};

const domainsOf = (row) => (Array.isArray(row.domains) ? row.domains : []);
const indentOf = (row) => (Number.isFinite(row.depth) && row.depth > 0 ? Math.min(row.depth, MAX_INDENT_DEPTH) : 0);

export function TenantsPane({ tenants = [], admins = [], activeTenant = null, canCreate = false, onSelect, onChanged }) {
  const runTenantAction = useActionRunner(onChanged);
  const [newTenantName, setNewTenantName] = useState('');
  const [newTenantParentId, setNewTenantParentId] = useState('');
  const [editDraft, setEditDraft] = useState(null);
  const [deleteConfirmId, setDeleteConfirmId] = useState(null);
  const [collapsedIds, setCollapsedIds] = useState(() => new Set());
  const [creating, setCreating] = useState(false);
  const creatingNow = useRef(false);
  const nameField = useRef(null);

  const rows = useMemo(() => rowsOf(tenants), [tenants]);
  const index = useMemo(() => indexTenants(rows), [rows]);
  const visibleTenants = useMemo(() => visibleRows(rows, index, collapsedIds), [rows, index, collapsedIds]);
  const list = usePagedList(visibleTenants, tenantSearchKey, PAGE_SIZE);
  const pageKeys = rowKeys(list.pageRows, (row) => row.id);
  const everyParentCollapsed = allCollapsed(index.parentTenantIds, collapsedIds);

  const toggleCollapsed = (id) =>
    setCollapsedIds((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  // A search must be able to reach every row, so typing one opens the tree.
  const search = (text) => {
    if (text !== '') setCollapsedIds((current) => (current.size === 0 ? current : new Set()));
    list.setQuery(text);
  };

  const createTenant = async () => {
    const name = newTenantName.trim();
    if (name === '' || creatingNow.current) return;
    creatingNow.current = true;
    setCreating(true);
    const parentId = createParentId(newTenantParentId, index.defaultParentId);
    await runTenantAction(() => adminApi.createTenant(name, parentId), `Created ${name}`);
    creatingNow.current = false;
    setCreating(false);
    setNewTenantName('');
    // Create tenant is disabled again with the name field emptied: the field is where the next name goes.
    keepFocus(nameField);
  };
  const canCreateNow = newTenantName.trim() !== '' && !creating;

  const setActive = (row, active) =>
    runTenantAction(
      () => adminApi.updateTenant(row.id, null, active),
      `${active ? 'Reactivated' : 'Suspended'} ${asText(row.name)}`,
    );

  const deleteTenant = async (row) => {
    await runTenantAction(() => adminApi.deleteTenant(row.id), `Deleted ${asText(row.name)}`);
    setDeleteConfirmId(null);
  };

  const defaultParentText = `under ${index.defaultParentRow ? asText(index.defaultParentRow.name) : 'root'}`;
  // The parent select is narrow: the choice is whole in its tooltip.
  const chosenParent = newTenantParentId === '' ? undefined : rows.find((row) => row.id === newTenantParentId);
  const parentTitle = chosenParent === undefined ? defaultParentText : `under ${asText(chosenParent.name)}`;

  const openEdit = (row) =>
    setEditDraft({ tenant: row, name: asText(row.name), domainsText: domainsOf(row).map(asText).join(', ') });

  return (
    <section className="pane">
      <div className="panehead">
        <h2>Tenants</h2>
        <div className="spacer" />
        {index.parentTenantIds.length > 0 && (
          <button
            className="btn ghost small"
            onClick={() => setCollapsedIds(everyParentCollapsed ? new Set() : new Set(index.parentTenantIds))}
          >
            {everyParentCollapsed ? 'Expand all' : 'Collapse all'}
          </button>
        )}
        <SearchBox value={list.query} onChange={search} placeholder="Search name or domain…" />
      </div>
      <p className="panesub">
        Each tenant is a separate organisation with its own users, groups, shared folders, policies, and identity
        provider. Nothing crosses between them. You can administer the organisations below, but you can only{' '}
        <em>read</em> a shared folder you hold a key for — managing a tenant never grants access to its secrets.
      </p>

      {canCreate && (
        <div className="card" style={{ marginBottom: 16 }}>
          <div className="cardbody">
            <div className="addrow" style={{ marginTop: 0, paddingTop: 0, borderTop: 'none' }}>
              <input
                ref={nameField}
                className="input"
                value={newTenantName}
                placeholder="New tenant name (e.g. Acme Corp)"
                aria-label="New tenant name"
                onChange={(event) => setNewTenantName(event.target.value)}
                onKeyDown={runOnEnter(createTenant, canCreateNow)}
              />
              <select
                className="input"
                aria-label="Parent organisation"
                title={parentTitle}
                value={newTenantParentId}
                onChange={(event) => setNewTenantParentId(event.target.value)}
              >
                <option value="">{defaultParentText}</option>
                <ParentOptions rows={rows} defaultParentRow={index.defaultParentRow} />
              </select>
              <BusyButton
                className="btn primary"
                disabled={newTenantName.trim() === ''}
                busy={creating}
                onClick={createTenant}
              >
                <PlusIcon /> Create tenant
              </BusyButton>
            </div>
          </div>
        </div>
      )}

      <table className="table">
        <thead>
          <tr>
            <th>Organisation</th>
            <th style={{ width: 260 }}>Email domains</th>
            <th style={{ width: 90 }}>Users</th>
            <th style={{ width: 100 }}>Folders</th>
            <th style={{ width: 130 }}>Status</th>
            <th style={{ width: 360 }} />
          </tr>
        </thead>
        <tbody>
          {list.pageRows.map((row, position) => (
            <TenantRow
              key={pageKeys[position]}
              row={row}
              isActive={activeTenant !== null && row.id === activeTenant}
              hasChildren={index.hasChildren(row.id)}
              collapsed={collapsedIds.has(row.id)}
              hiddenCount={index.descendantCounts.get(row.id) ?? 0}
              confirmingDelete={deleteConfirmId !== null && deleteConfirmId === row.id}
              onToggle={() => toggleCollapsed(row.id)}
              onManage={() => onSelect?.(row.id)}
              onEdit={() => openEdit(row)}
              onSetActive={(active) => setActive(row, active)}
              onAskDelete={() => setDeleteConfirmId(row.id)}
              onCancelDelete={() => setDeleteConfirmId(null)}
              onConfirmDelete={() => deleteTenant(row)}
            />
          ))}
        </tbody>
      </table>
      {list.total === 0 && (
        <div className="empty" style={{ marginTop: 12 }}>
          No organisations match “{list.query}”.
        </div>
      )}
      <Pager {...list} shown={list.pageRows.length} onPage={list.setPage} noun="organisations" />

      {!canCreate && (
        <div className="nokey" style={{ marginTop: 16 }}>
          <WarningIcon />
          Your administrator account is scoped to a single organisation, so you cannot create or remove tenants.
          That requires an account with tree scope on a parent tenant.
        </div>
      )}
      <p className="panesub" style={{ marginTop: 18 }}>
        Select <strong>Edit</strong> on an organisation to rename it, claim the email domains that route its signups,
        and — once you are managing it — set its recovery administrator and passwordless sign-in. A tenant can only be
        deleted once it is empty; suspending is the reversible alternative.
      </p>

      {editDraft !== null && (
        <TenantEditDialog
          draft={editDraft}
          setDraft={setEditDraft}
          tenants={rows}
          admins={Array.isArray(admins) ? admins : []}
          activeTenant={activeTenant}
          runTenantAction={runTenantAction}
        />
      )}
    </section>
  );
}

// One option per tenant, hidden and suspended ones included: memoised, so a
// keystroke elsewhere in the pane does not rebuild a list as long as the tree.
const ParentOptions = memo(function ParentOptions({ rows, defaultParentRow }) {
  return rows.map((row, position) =>
    row === defaultParentRow ? null : (
      <option key={position} value={row.id}>
        under {asText(row.name)}
      </option>
    ),
  );
});

function TenantRow({
  row,
  isActive,
  hasChildren,
  collapsed,
  hiddenCount,
  confirmingDelete,
  onToggle,
  onManage,
  onEdit,
  onSetActive,
  onAskDelete,
  onCancelDelete,
  onConfirmDelete,
}) {
  const depth = indentOf(row);
  const name = asText(row.name);
  const domains = domainsOf(row).map(asText).join(', ');
  const canRemove = row.isRoot !== true;
  const deleteName = `Delete ${name}`;
  return (
    <tr style={isActive ? { background: ACTIVE_ROW_BACKGROUND } : undefined}>
      <td>
        <span style={{ paddingLeft: depth * 20 }}>
          {hasChildren ? (
            <button
              type="button"
              className="treetoggle"
              aria-expanded={!collapsed}
              aria-label={`${collapsed ? 'Expand' : 'Collapse'} ${name}`}
              title={collapsed ? 'Expand subtree' : 'Collapse subtree'}
              onClick={onToggle}
            >
              <ChevronIcon open={!collapsed} />
            </button>
          ) : (
            <span className="treespacer" aria-hidden="true" />
          )}
          {depth > 0 && <span style={faint}>└ </span>}
          <strong style={clipped} title={name}>
            {name}
          </strong>
          {row.isRoot === true && <Chip className="chip admin">root</Chip>}
          {row.kind === 'public' && <Chip className="chip">public</Chip>}
          {row.kind === 'family' && <Chip className="chip">family</Chip>}
          {collapsed && <Chip className="chip">{hiddenCount} hidden</Chip>}
        </span>
      </td>
      <td
        className="mono"
        style={{ maxWidth: 260, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
        title={domains}
      >
        {domains !== '' ? domains : <span style={faint}>—</span>}
      </td>
      <td className="num">{asText(row.users)}</td>
      <td className="num">{asText(row.folders)}</td>
      <td>
        {row.active === true ? <span className="chip ok">active</span> : <span className="chip warn">suspended</span>}
      </td>
      <td style={{ textAlign: 'right' }}>
        <div style={{ display: 'flex', justifyContent: 'flex-end', flexWrap: 'wrap', gap: 6 }}>
          {isActive ? (
            <span className="chip admin">managing</span>
          ) : (
            <button
              className="btn small"
              onClick={(event) => {
                // The managed tenant's row shows a chip in its place.
                handFocusTo(event, 'Edit');
                onManage();
              }}
            >
              Manage
            </button>
          )}
          <button className="btn ghost small" onClick={onEdit}>
            Edit
          </button>
          {canRemove && (
            <button className="btn ghost small" onClick={() => onSetActive(row.active !== true)}>
              {row.active === true ? 'Suspend' : 'Reactivate'}
            </button>
          )}
          {canRemove && !confirmingDelete && (
            <button
              className="btn danger small"
              aria-label={deleteName}
              onClick={(event) => {
                handFocusTo(event, 'Cancel');
                onAskDelete();
              }}
            >
              <TrashIcon />
            </button>
          )}
          {canRemove && confirmingDelete && (
            <>
              <button
                className="btn ghost small"
                onClick={(event) => {
                  handFocusTo(event, deleteName);
                  onCancelDelete();
                }}
              >
                Cancel
              </button>
              <button
                className="btn danger small"
                onClick={(event) => {
                  // The row's delete button comes back, and goes with the row
                  // once the reload drops it: the next row's is nearest.
                  const cell = event.currentTarget.parentElement;
                  const row = cell.closest('tr');
                  keepFocus(
                    () => controlNamed(cell, deleteName),
                    besideRows(row, (other) => other.querySelector('.btn.danger')),
                    () => row.closest('.pane')?.querySelector('.panehead .searchbox input'),
                  );
                  onConfirmDelete();
                }}
              >
                <TrashIcon /> Confirm
              </button>
            </>
          )}
        </div>
      </td>
    </tr>
  );
}

function Chip({ className, children }) {
  return (
    <span className={className} style={{ marginLeft: 8 }}>
      {children}
    </span>
  );
}
