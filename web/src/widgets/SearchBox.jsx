import React, { useRef } from 'react';
import { SearchIcon } from './icons.jsx';

export function SearchBox({ value, onChange, placeholder = 'Search…', width = 240, inputRef }) {
  const ownRef = useRef(null);
  const input = inputRef ?? ownRef;
  return (
    <div className="searchbox" style={{ width }}>
      <SearchIcon size={14} />
      <input
        ref={input}
        type="text"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
      />
      {value !== '' && (
        <button
          type="button"
          className="searchclear"
          aria-label="Clear search"
          // The button goes with the text: the focus goes back to the field.
          onClick={() => {
            onChange('');
            input.current?.focus();
          }}
        >
          ✕
        </button>
      )}
    </div>
  );
}
