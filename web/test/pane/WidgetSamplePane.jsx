// Test-only pane: the shared widgets wired together the way the panes use them.
import React from 'react';
import { Dialog, FactsList, Pager, SearchBox, UserPicker, usePagedList } from '../../src/widgets/index.js';

export function WidgetSamplePane({ rows = [], pageSize, users = [], excludeIds, max, dialog = false, onPick, onClose }) {
  const list = usePagedList(rows, (row) => row.name, pageSize);
  return (
    <section className="pane">
      <div className="panehead">
        <h2>Sample</h2>
        <div className="spacer" />
        <SearchBox value={list.query} onChange={list.setQuery} />
      </div>
      <ul className="sample-rows">
        {list.pageRows.map((row) => (
          <li key={row.name}>{row.name}</li>
        ))}
      </ul>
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
      <UserPicker
        users={users}
        exclude={excludeIds ? new Set(excludeIds) : undefined}
        max={max}
        note={(user) => user.note}
        onPick={(user) => onPick(user.id)}
      />
      {dialog && (
        <Dialog title="Sample dialog" subject={<FactsList facts={[['Account', 'a@example.com']]} />} onClose={onClose}>
          <input aria-label="Inside" />
          <div className="dialogrow">
            <button className="btn">Inside button</button>
          </div>
        </Dialog>
      )}
    </section>
  );
}
