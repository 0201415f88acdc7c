import React from 'react';
import { pagerRange } from './paging.js';

export function Pager({ page, pageCount, total, fullTotal, start, shown, onPage, noun = 'rows' }) {
  const range = pagerRange({ page, pageCount, total, fullTotal, start, shown, noun });
  if (range === null) return null;
  return (
    <div className="pager">
      <span className="pagerinfo">
        {range.text}
        {range.dim !== null && (
          <>
            {' '}
            <span className="pagerdim">{range.dim}</span>
          </>
        )}
      </span>
      <div className="pagerbtns">
        <button className="btn ghost small" disabled={range.prevDisabled} onClick={() => onPage(page - 1)}>
          ← Prev
        </button>
        <span className="pagernum">{range.pageNumber}</span>
        <button className="btn ghost small" disabled={range.nextDisabled} onClick={() => onPage(page + 1)}>
          Next →
        </button>
      </div>
    </div>
  );
}
