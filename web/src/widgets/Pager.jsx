import React from 'react';
import { handFocusTo } from './focus.js';
import { pagerRange } from './paging.js';

const PREV = '← Prev';
const NEXT = 'Next →';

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
        {/* A button disabled at the end it reached hands the focus to the other one. */}
        <button
          className="btn ghost small"
          disabled={range.prevDisabled}
          onClick={(event) => {
            handFocusTo(event, NEXT);
            onPage(page - 1);
          }}
        >
          {PREV}
        </button>
        <span className="pagernum">{range.pageNumber}</span>
        <button
          className="btn ghost small"
          disabled={range.nextDisabled}
          onClick={(event) => {
            handFocusTo(event, PREV);
            onPage(page + 1);
          }}
        >
          {NEXT}
        </button>
      </div>
    </div>
  );
}
