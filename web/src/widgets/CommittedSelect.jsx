import React, { useEffect, useRef, useState } from 'react';

// A select whose choice is sent to the server: only a committed choice is
// sent. On a closed select the arrow keys and type-ahead change the value
// and fire "change" during the key's own default action, before its keyup,
// in Chromium and in WebKitGTK alike; such a choice is only shown, until
// Enter or leaving the select commits it, and Escape puts the saved value
// back. A "change" with no key press on the select behind it is a pick from
// the open list (the list takes the keys while it is open), and is committed
// at once.
export function CommittedSelect({ value, onCommit, children, ...select }) {
  // The choice shown but not committed yet, or null.
  const [pending, setPending] = useState(null);
  // Set from a keydown on the select until its keyup or the focus leaving;
  // at the latest until the next task, for a key that opens the list, which
  // then takes that key's keyup.
  const keyDown = useRef(false);
  const keyTimer = useRef(null);

  const endKeyPress = () => {
    keyDown.current = false;
    clearTimeout(keyTimer.current);
  };
  useEffect(() => endKeyPress, []);

  const commit = (choice) => {
    setPending(null);
    if (choice !== value) onCommit(choice);
  };

  return (
    <select
      {...select}
      value={pending ?? value}
      onKeyDown={(event) => {
        endKeyPress();
        keyDown.current = true;
        keyTimer.current = setTimeout(endKeyPress, 0);
        if (pending === null) return;
        if (event.key === 'Enter') {
          // Not also opening the list, as Enter does on a select in Chromium.
          event.preventDefault();
          commit(pending);
        } else if (event.key === 'Escape') {
          // Used here: a dialog around the select stays open.
          event.preventDefault();
          setPending(null);
        }
      }}
      onKeyUp={endKeyPress}
      onChange={(event) => {
        if (keyDown.current) setPending(event.target.value);
        else commit(event.target.value);
      }}
      onBlur={() => {
        endKeyPress();
        if (pending !== null) commit(pending);
      }}
    >
      {children}
    </select>
  );
}
