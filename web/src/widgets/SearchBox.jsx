import React from 'react';
import { SearchIcon } from './icons.jsx';

export function SearchBox({ value, onChange, placeholder = 'Search…', width = 240 }) {
  return (
    <div className="searchbox" style={{ width }}>
      <SearchIcon size={14} />
      <input
        type="text"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
      />
      {value !== '' && (
        <button type="button" className="searchclear" aria-label="Clear search" onClick={() => onChange('')}>
          ✕
        </button>
      )}
    </div>
  );
}
