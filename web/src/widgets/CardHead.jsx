import React from 'react';

// The head of a card that opens and closes its body, from the pointer or the keyboard.
export function CardHead({ open, onToggle, children }) {
  return (
    <div
      className="cardhead"
      role="button"
      tabIndex={0}
      aria-expanded={open}
      onClick={onToggle}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
        event.preventDefault();
        onToggle();
      }}
    >
      {children}
    </div>
  );
}
