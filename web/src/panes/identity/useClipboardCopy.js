import { useCallback } from 'react';
import { useToast } from '../../widgets/index.js';

// Confirms a copy only once the clipboard has taken the text: a refused or
// unavailable clipboard reports an error instead of a false "copied".
export function useClipboardCopy() {
  const showToast = useToast();
  return useCallback(
    async (value, copiedText, failedText) => {
      try {
        await navigator.clipboard.writeText(value);
      } catch {
        showToast(failedText, 'error');
        return;
      }
      showToast(copiedText);
    },
    [showToast],
  );
}
