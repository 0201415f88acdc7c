import React, { useRef, useState } from 'react';
import { adminApi, errorText } from '../../bridge/api.js';
import {
  BusyButton,
  SearchBox,
  keepFocus,
  rowsOf,
  useMountedCheck,
  useOnCreate,
  useToast,
} from '../../widgets/index.js';
import { auditPageSize, auditQuery } from './auditQuery.js';
import { actionLabel, fieldText, filterActions, formatAuditTime, matchingAuditRows } from './auditEvents.js';

const faint = { color: 'var(--faint)' };
// An address or an unknown event code too long for its column ends in an
// ellipsis, whole in the tooltip, so the table keeps room for the target.
const cut = { overflow: 'hidden', textOverflow: 'ellipsis' };
const ipCell = { ...cut, maxWidth: 130, fontSize: 12, color: 'var(--faint)' };
const eventChip = { ...cut, display: 'inline-block', maxWidth: 190, verticalAlign: 'middle' };

function AuditRow({ row }) {
  const event = actionLabel(row.action);
  const ip = fieldText(row.ip);
  const actor = fieldText(row.actorEmail);
  const target = fieldText(row.targetName);
  const detail = fieldText(row.detail);
  return (
    <tr>
      <td className="num">{formatAuditTime(row.createdAt)}</td>
      <td className="grow">{actor !== '' ? actor : <span style={faint}>system</span>}</td>
      <td>
        <span className="chip" style={eventChip} title={event}>
          {event}
        </span>
      </td>
      <td className="grow">
        {target !== '' ? target : <span style={faint}>—</span>}
        {detail !== '' && <span style={faint}>{` · ${detail}`}</span>}
      </td>
      <td className="mono" style={ipCell} title={ip}>
        {ip}
      </td>
    </tr>
  );
}

export function ActivityPane() {
  const showToast = useToast();
  const isMounted = useMountedCheck();
  const [auditRows, setAuditRows] = useState([]);
  const [actionFilter, setActionFilter] = useState('');
  const [auditSearch, setAuditSearch] = useState('');
  const [auditLoading, setAuditLoading] = useState(false);
  const [auditEnd, setAuditEnd] = useState(false);
  // Bumped by every first page: an answer to an earlier request (an older
  // page of the previous filter, the previous filter's first page) is dropped.
  const generation = useRef(0);
  const searchField = useRef(null);

  const loadAuditPage = async (before, replace, action) => {
    if (replace) generation.current += 1;
    const mine = generation.current;
    const current = () => isMounted() && mine === generation.current;
    setAuditLoading(true);
    let answer;
    try {
      answer = await adminApi.listAudit(auditQuery(action, before));
    } catch (reason) {
      if (!current()) return;
      showToast(errorText(reason), 'error');
      setAuditLoading(false);
      return;
    }
    if (!current()) return;
    const rows = rowsOf(answer);
    setAuditRows((loaded) => (replace ? rows : [...loaded, ...rows]));
    setAuditEnd(rows.length < auditPageSize);
    setAuditLoading(false);
  };

  useOnCreate(() => loadAuditPage(null, true, ''));

  const chooseFilter = (code) => {
    setActionFilter(code);
    loadAuditPage(null, true, code);
  };

  // At the end of the log "Load older" goes away; the search field is the control nearest to it.
  const loadOlder = async () => {
    await loadAuditPage(auditRows[auditRows.length - 1].createdAt, false, actionFilter);
    keepFocus(searchField);
  };

  const searching = auditSearch.trim() !== '';
  const shown = matchingAuditRows(auditRows, auditSearch);

  return (
    <div className="pane">
      <div className="panehead">
        <h2>Activity log</h2>
        <div className="spacer" />
        <select
          className="input"
          style={{ width: 200 }}
          aria-label="Event filter"
          value={actionFilter}
          onChange={(event) => chooseFilter(event.target.value)}
        >
          <option value="">All events</option>
          {filterActions.map((code) => (
            <option key={code} value={code}>
              {actionLabel(code)}
            </option>
          ))}
        </select>
        <SearchBox
          value={auditSearch}
          onChange={setAuditSearch}
          placeholder="Search actor or target…"
          inputRef={searchField}
        />
      </div>
      <p className="panesub">
        Security-relevant events in this organisation — sign-ins, account and folder lifecycle, membership changes, and
        client-reported password reveals and copies. Newest first.
      </p>
      {auditRows.length === 0 && !auditLoading ? (
        <div className="empty">No activity recorded yet.</div>
      ) : (
        <table className="table">
          <thead>
            <tr>
              <th style={{ width: 172 }}>When</th>
              <th style={{ width: 240 }}>Actor</th>
              <th style={{ width: 190 }}>Event</th>
              <th>Target</th>
              <th style={{ width: 130 }}>IP</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((row, index) => (
              <AuditRow key={fieldText(row.id) || `#${index}`} row={row} />
            ))}
          </tbody>
        </table>
      )}
      {searching && auditRows.length > 0 && shown.length === 0 && (
        <div className="empty" style={{ marginTop: 12 }}>
          {`No loaded events match “${auditSearch}”.`}
        </div>
      )}
      <div className="pager">
        <span className="pagerinfo">
          {`${shown.length} shown`}
          {searching && ` (of ${auditRows.length} loaded)`}
        </span>
        {!auditEnd && auditRows.length > 0 && (
          <BusyButton type="button" className="btn ghost small" busy={auditLoading} onClick={loadOlder}>
            {auditLoading ? 'Loading…' : 'Load older'}
          </BusyButton>
        )}
      </div>
    </div>
  );
}
