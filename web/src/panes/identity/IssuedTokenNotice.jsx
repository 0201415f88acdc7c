import React from 'react';
import { WarningIcon } from '../../widgets/index.js';
import { useClipboardCopy } from './useClipboardCopy.js';

// The one and only sight of a new provisioning token: it lives in the pane's
// state alone and is gone with "Done" or with the pane.
export function IssuedTokenNotice({ token, onDone, copyButton }) {
  const copy = useClipboardCopy();
  return (
    <div className="nokey" style={{ marginBottom: 14 }}>
      <WarningIcon size={15} />
      <div style={{ flex: 1 }}>
        <strong>Copy this token now — it is never shown again.</strong>
        <div style={{ display: 'flex', gap: 8, marginTop: 8 }}>
          <input
            className="input mono"
            readOnly
            aria-label="Provisioning token"
            value={token}
            onFocus={(event) => event.target.select()}
          />
          <button
            ref={copyButton}
            type="button"
            className="btn small"
            onClick={() =>
              copy(token, 'Provisioning token copied', 'Could not copy the provisioning token to the clipboard')
            }
          >
            Copy
          </button>
          <button type="button" className="btn ghost small" onClick={onDone}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}
