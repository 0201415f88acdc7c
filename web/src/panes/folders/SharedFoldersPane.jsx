import React, { useMemo, useRef, useState } from 'react';
import { adminApi } from '../../bridge/api.js';
import {
  BusyButton,
  Pager,
  PlusIcon,
  SearchBox,
  keepFocus,
  rowKeys,
  rowsOf,
  runOnEnter,
  useActionRunner,
  usePagedList,
} from '../../widgets/index.js';
import { FolderCard } from './FolderCard.jsx';
import { keyedFolderSet } from './folderRules.js';

const PAGE_SIZE = 8;
const folderName = (row) => row.name;

export function SharedFoldersPane({ folders = [], users = [], keyedFolders = [], onChanged }) {
  const runFolderAction = useActionRunner(onChanged);
  const [newFolderName, setNewFolderName] = useState('');
  const [creating, setCreating] = useState(false);
  const creatingNow = useRef(false);
  const nameField = useRef(null);

  const rows = useMemo(() => rowsOf(folders), [folders]);
  const userRows = useMemo(() => rowsOf(users), [users]);
  const keyed = useMemo(() => keyedFolderSet(keyedFolders), [keyedFolders]);
  const list = usePagedList(rows, folderName, PAGE_SIZE);
  const cardKeys = rowKeys(list.pageRows, (row) => row.id);

  // One create at a time: a second press or Enter while the first is out
  // would make a second folder of the same name.
  const submitNewFolder = async () => {
    const name = newFolderName.trim();
    if (name === '' || creatingNow.current) return;
    creatingNow.current = true;
    setCreating(true);
    await runFolderAction(() => adminApi.createFolder(name), `Created ${name}`, () => setNewFolderName(''));
    creatingNow.current = false;
    setCreating(false);
    // An emptied field disables Create: the field is where the next name goes.
    keepFocus(nameField);
  };

  return (
    <section className="pane">
      <div className="panehead">
        <h2>Shared folders</h2>
        <div className="spacer" />
        {rows.length > 0 && (
          <SearchBox value={list.query} onChange={list.setQuery} placeholder="Search folders…" width={200} />
        )}
        <input
          ref={nameField}
          className="input"
          style={{ width: 240 }}
          placeholder="New folder name"
          aria-label="New folder name"
          value={newFolderName}
          onChange={(event) => setNewFolderName(event.target.value)}
          onKeyDown={runOnEnter(submitNewFolder)}
        />
        <BusyButton
          className="btn primary"
          disabled={newFolderName.trim() === ''}
          busy={creating}
          onClick={submitNewFolder}
        >
          <PlusIcon /> Create
        </BusyButton>
      </div>
      <p className="panesub">
        Each folder has its own encryption key, sealed individually to every member's public key. The server stores
        only ciphertext — folder names and membership are visible for administration, item contents never are.
        Creating a folder makes you its first manager.
      </p>
      {rows.length === 0 ? (
        <div className="empty">
          No shared folders yet.
          <br />
          Create one above to start sharing credentials with your team.
        </div>
      ) : (
        <>
          <div className="cards">
            {list.pageRows.map((folder, position) => (
              <FolderCard
                key={cardKeys[position]}
                folder={folder}
                users={userRows}
                hasKey={keyed.has(folder.id)}
                nameField={nameField}
                onChanged={onChanged}
              />
            ))}
          </div>
          {list.total === 0 && (
            <div className="empty" style={{ marginTop: 12 }}>
              No folders match “{list.query}”.
            </div>
          )}
          <Pager {...list} shown={list.pageRows.length} onPage={list.setPage} noun="folders" />
        </>
      )}
    </section>
  );
}
