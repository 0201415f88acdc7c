import React, { useEffect, useRef, useState } from 'react';
import { SearchIcon } from './icons.jsx';
import { userMatches } from './paging.js';
import { asText, rowKeys } from './rowText.js';

// The menu stays up this long after the input loses focus.
export const PICKER_CLOSE_DELAY_MS = 120;

export function UserPicker({
  users,
  exclude,
  onPick,
  placeholder = 'Search users by email…',
  disabled = false,
  note,
  max = 8,
}) {
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const closeTimers = useRef(new Set());

  useEffect(() => {
    const timers = closeTimers.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  const closeSoon = () => {
    const timer = setTimeout(() => {
      closeTimers.current.delete(timer);
      setOpen(false);
    }, PICKER_CLOSE_DELAY_MS);
    closeTimers.current.add(timer);
  };

  // Picks on mouse-down: a click would come after the blur has started closing the menu.
  const pick = (user) => {
    onPick(user);
    setText('');
    setOpen(false);
  };

  const showMenu = open && text.trim() !== '';
  const matches = showMenu ? userMatches(users, text, exclude, max) : [];
  const optionKeys = rowKeys(matches, (user) => user.id);

  return (
    <div className="userpicker">
      <div className="searchbox" style={{ width: '100%', opacity: disabled ? 0.55 : 1 }}>
        <SearchIcon size={14} />
        <input
          type="text"
          value={text}
          placeholder={placeholder}
          aria-label={placeholder}
          spellCheck={false}
          disabled={disabled}
          onChange={(event) => {
            setText(event.target.value);
            setOpen(true);
          }}
          onFocus={() => setOpen(true)}
          onBlur={closeSoon}
        />
        {text !== '' && (
          <button
            type="button"
            className="searchclear"
            aria-label="Clear"
            onMouseDown={(event) => {
              event.preventDefault();
              setText('');
            }}
          >
            ✕
          </button>
        )}
      </div>
      {showMenu && (
        <div className="userpicker-menu">
          {matches.length === 0 ? (
            <div className="userpicker-empty">No matching users</div>
          ) : (
            matches.map((user, position) => {
              const noteText = note ? note(user) : null;
              return (
                <button
                  key={optionKeys[position]}
                  type="button"
                  className="userpicker-opt"
                  onMouseDown={() => pick(user)}
                >
                  <span className="up-email">{asText(user.email)}</span>
                  {noteText ? <span className="up-note">{noteText}</span> : null}
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}
