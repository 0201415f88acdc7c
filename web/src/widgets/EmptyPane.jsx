import React from 'react';

// Stands in for a pane that has not been built yet.
export function EmptyPane({ title }) {
  return (
    <div className="pane">
      <div className="panehead">
        <h2>{title}</h2>
      </div>
    </div>
  );
}
