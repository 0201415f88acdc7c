import React, { forwardRef } from 'react';

// A button whose call is running: it keeps the focus and is announced as
// disabled, and a press is refused, since it would send the call again. A
// disabled button would hand the focus to the page's body instead.
export const BusyButton = forwardRef(function BusyButton({ busy = false, onClick, children, ...button }, ref) {
  return (
    <button
      {...button}
      ref={ref}
      aria-disabled={busy ? 'true' : undefined}
      onClick={(event) => {
        if (!busy) onClick?.(event);
      }}
    >
      {children}
    </button>
  );
});
