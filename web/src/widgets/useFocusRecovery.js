import { useCallback, useEffect, useState } from 'react';
import { recoverFocus } from './focus.js';

// recoverFocus once the changes made together with the request are drawn: a
// button disabled or removed by them has dropped the focus only then. It is
// handed refs, read once the render is done.
export function useFocusRecovery() {
  const [request, setRequest] = useState(null);
  useEffect(() => {
    if (request !== null) recoverFocus(...request.map((ref) => ref.current));
  }, [request]);
  return useCallback((...refs) => setRequest(refs), []);
}
