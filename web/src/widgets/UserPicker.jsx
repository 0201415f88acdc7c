import React, { useEffect, useId, useRef, useState } from 'react';
import { SearchIcon } from './icons.jsx';
import { userMatches } from './paging.js';
import { asText, rowKeys } from './rowText.js';

// The menu stays up this long after the input loses focus.
export const PICKER_CLOSE_DELAY_MS = 120;

// The next match for the arrow keys, round at the ends; from none, Down
// starts at the first and Up at the last.
function steppedMatch(current, count, key) {
  if (count === 0) return -1;
  if (key === 'ArrowDown') return current < 0 ? 0 : (current + 1) % count;
  return current < 0 ? count - 1 : (current - 1 + count) % count;
}

// A combobox: the input keeps the focus while Down and Up move through the
// matches, Enter picks the current one and Escape closes the list.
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
  // The position of the current match, -1 for none.
  const [current, setCurrent] = useState(-1);
  const closeTimers = useRef(new Set());
  const inputRef = useRef(null);
  const listId = useId();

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
      setCurrent(-1);
    }, PICKER_CLOSE_DELAY_MS);
    closeTimers.current.add(timer);
  };

  // Picks on mouse-down: a click would come after the blur has started
  // closing the menu. The input keeps the focus: the option pressed goes
  // with the menu, and would take the focus with it.
  const pick = (user) => {
    onPick(user);
    setText('');
    setOpen(false);
    setCurrent(-1);
  };

  const clear = () => {
    setText('');
    setCurrent(-1);
  };

  const showMenu = open && text.trim() !== '';
  const matches = showMenu ? userMatches(users, text, exclude, max) : [];
  const optionKeys = rowKeys(matches, (user) => user.id);
  // A shorter list after a reload cannot leave the current match past its end.
  const currentMatch = current < matches.length ? current : -1;
  const optionId = (position) => `${listId}-${position}`;

  useEffect(() => {
    if (currentMatch >= 0) document.getElementById(optionId(currentMatch))?.scrollIntoView({ block: 'nearest' });
  }, [currentMatch]);

  const onKeyDown = (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      // A list closed by Escape opens again, from its first or last match.
      event.preventDefault();
      setOpen(true);
      const count = userMatches(users, text, exclude, max).length;
      setCurrent(steppedMatch(showMenu ? currentMatch : -1, count, event.key));
    } else if (event.key === 'Enter' && currentMatch >= 0) {
      event.preventDefault();
      pick(matches[currentMatch]);
    } else if (event.key === 'Escape' && showMenu) {
      // Used here: a dialog around the picker stays open.
      event.preventDefault();
      setOpen(false);
      setCurrent(-1);
    }
  };

  return (
    <div className="userpicker">
      <div className="searchbox" style={{ width: '100%', opacity: disabled ? 0.55 : 1 }}>
        <SearchIcon size={14} />
        <input
          ref={inputRef}
          type="text"
          role="combobox"
          aria-autocomplete="list"
          aria-expanded={showMenu}
          aria-controls={listId}
          aria-activedescendant={currentMatch >= 0 ? optionId(currentMatch) : undefined}
          value={text}
          placeholder={placeholder}
          aria-label={placeholder}
          spellCheck={false}
          disabled={disabled}
          onChange={(event) => {
            setText(event.target.value);
            setOpen(true);
            setCurrent(-1);
          }}
          onFocus={() => setOpen(true)}
          onBlur={closeSoon}
          onKeyDown={onKeyDown}
        />
        {text !== '' && (
          <button
            type="button"
            className="searchclear"
            aria-label="Clear"
            onMouseDown={(event) => {
              event.preventDefault();
              clear();
            }}
            // Enter and Space: the button goes with the text, so the focus goes back to the input.
            onClick={() => {
              clear();
              inputRef.current?.focus();
            }}
          >
            ✕
          </button>
        )}
      </div>
      {showMenu && (
        <div className="userpicker-menu" role="listbox" id={listId}>
          {matches.length === 0 ? (
            <div className="userpicker-empty" role="option" aria-disabled="true" aria-selected="false">
              No matching users
            </div>
          ) : (
            matches.map((user, position) => {
              const noteText = note ? note(user) : null;
              return (
                <button
                  key={optionKeys[position]}
                  id={optionId(position)}
                  type="button"
                  role="option"
                  aria-selected={position === currentMatch}
                  tabIndex={-1}
                  className={position === currentMatch ? 'userpicker-opt current' : 'userpicker-opt'}
                  onMouseDown={(event) => {
                    event.preventDefault();
                    pick(user);
                  }}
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
