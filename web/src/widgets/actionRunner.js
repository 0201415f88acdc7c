import { useCallback } from 'react';
import { errorText } from '../bridge/api.js';
import { useToast } from './toast.js';

// The panes' one way of making a change: await the call; on success show the
// text, run `afterSuccess` and start the directory reload without waiting for
// it; on failure show the rejection. Never rejects; resolves true on success,
// so a step chained behind it runs once the call has answered either way.
export function useActionRunner(onChanged) {
  const showToast = useToast();
  return useCallback(
    async (call, successText, afterSuccess) => {
      try {
        await call();
      } catch (reason) {
        showToast(errorText(reason), 'error');
        return false;
      }
      showToast(successText);
      afterSuccess?.();
      onChanged?.();
      return true;
    },
    [showToast, onChanged],
  );
}
