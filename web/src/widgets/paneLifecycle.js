import { useCallback, useEffect, useRef } from 'react';

// The lifecycle of a pane that loads its own data each time it is created.

// A stable check that is true only while the component is on screen, so an
// answer that arrives after it has gone (a tab left, a tenant switched, a
// sign-out) is dropped. Strict mode's trial unmount and remount end with the
// check true again.
export function useMountedCheck() {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}

// Runs start once, when the component is created; strict mode's second run
// of effects does not start it again.
export function useOnCreate(start) {
  const started = useRef(false);
  const latest = useRef(start);
  latest.current = start;
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    latest.current();
  }, []);
}
