import { createContext, useContext } from 'react';

// What the frame's toast box hands down: show(text, kind = 'info'). Outside
// the box a toast goes nowhere.
export const ToastContext = createContext(() => {});

export function useToast() {
  return useContext(ToastContext);
}
