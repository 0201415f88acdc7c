import React, { useEffect, useId, useRef } from 'react';

export function Dialog({ title, subject, onClose, wide = false, children }) {
  const headingId = useId();
  // The listener stays the same while the caller hands a new onClose on each render.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const onKey = (event) => {
      if (event.key === 'Escape') closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div
      className="overlay"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className={wide ? 'dialog wide' : 'dialog'} role="dialog" aria-modal="true" aria-labelledby={headingId}>
        <div className="dialoghead">
          <h3 id={headingId}>{title}</h3>
          <button type="button" className="iconclose" aria-label="Close" onClick={() => onClose()}>
            ✕
          </button>
        </div>
        {subject !== undefined && subject !== null && <div className="subject">{subject}</div>}
        <div className="dialogbody">{children}</div>
      </div>
    </div>
  );
}
