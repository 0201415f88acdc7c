import React from 'react';

// facts: [label, value] pairs; labels are unique within one list.
export function FactsList({ facts }) {
  return (
    <dl className="facts">
      {facts.map(([label, value]) => (
        <div className="fact" key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
