import React, { useId } from 'react';
import { useClipboardCopy } from './useClipboardCopy.js';

// A read-only value the administrator pastes into the identity provider.
export function CopyField({ label, value, hint }) {
  const inputId = useId();
  const copy = useClipboardCopy();
  return (
    <div className="field">
      <label htmlFor={inputId}>{label}</label>
      <div style={{ display: 'flex', gap: 8 }}>
        <input
          id={inputId}
          className="input mono"
          readOnly
          value={value}
          title={value}
          onFocus={(event) => event.target.select()}
        />
        <button
          type="button"
          className="btn small"
          onClick={() => copy(value, `${label} copied`, `Could not copy the ${label} to the clipboard`)}
        >
          Copy
        </button>
      </div>
      {hint && <span className="hint">{hint}</span>}
    </div>
  );
}
