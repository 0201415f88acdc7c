import React from 'react';
import { ShieldIcon } from '../../widgets/index.js';

const text = (value) => (typeof value === 'string' ? value : '');

// The server's verdict on the stored configuration.
export function ConnectionTestResult({ result }) {
  if (result !== null && typeof result === 'object' && result.ok === true) {
    return (
      <div className="nokey" role="status">
        <ShieldIcon size={15} />
        <span>
          Reached the provider. Authorization endpoint:{' '}
          <span className="mono">{text(result.authorizationEndpoint)}</span>
        </span>
      </div>
    );
  }
  return (
    <div className="error" role="alert">
      Could not reach the provider: {text(result?.detail)}
    </div>
  );
}
