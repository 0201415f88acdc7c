import { useCallback, useState } from 'react';
import { DEFAULT_PAGE_SIZE, matchingRows, pageOf } from './paging.js';

// Search text and stored page of one list; everything else is derived on each render.
export function usePagedList(rows, keyOf, pageSize = DEFAULT_PAGE_SIZE) {
  const [query, setQueryText] = useState('');
  const [storedPage, setPage] = useState(0);
  const setQuery = useCallback((text) => {
    setPage(0);
    setQueryText(text);
  }, []);
  const matches = matchingRows(rows, keyOf, query);
  const { page, pageCount, start, pageRows } = pageOf(matches, storedPage, pageSize);
  return {
    query,
    setQuery,
    page,
    setPage,
    pageRows,
    total: matches.length,
    fullTotal: rows.length,
    pageCount,
    start,
    pageSize,
  };
}
