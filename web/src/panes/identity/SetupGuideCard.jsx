import React from 'react';
import { setupGuideFor } from './setupGuides.js';

// The provider's registration steps; a provider without a guide gets no card.
export function SetupGuideCard({ provider }) {
  const guide = setupGuideFor(provider);
  if (guide === null) return null;
  return (
    <div className="card" style={{ marginTop: 18 }}>
      <div className="cardhead" style={{ cursor: 'default' }}>
        <span className="fname">{guide.title}</span>
      </div>
      <div className="cardbody">
        <ol style={{ paddingLeft: 20, lineHeight: 1.8, fontSize: 13, color: 'var(--muted)' }}>
          {guide.steps.map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ol>
      </div>
    </div>
  );
}
