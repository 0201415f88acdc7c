import React, { useCallback, useEffect, useRef, useState } from 'react';
import { ToastContext } from '../widgets/toast.js';

export const TOAST_LIFETIME_MS = 3200;

export function ToastProvider({ children }) {
  const [toasts, setToasts] = useState([]);
  const nextId = useRef(1);
  const timers = useRef(new Set());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const showToast = useCallback((text, kind = 'info') => {
    const id = nextId.current++;
    setToasts((list) => [...list, { id, text, kind }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((list) => list.filter((toast) => toast.id !== id));
    }, TOAST_LIFETIME_MS);
    timers.current.add(timer);
  }, []);

  return (
    <ToastContext.Provider value={showToast}>
      {children}
      {/* Announced as they come: info politely, errors at once. */}
      <div className="toasts" role="status" aria-live="polite">
        {toasts.map((toast) =>
          toast.kind === 'error' ? (
            <div key={toast.id} className="toast error" role="alert">
              {toast.text}
            </div>
          ) : (
            <div key={toast.id} className="toast">
              {toast.text}
            </div>
          ),
        )}
      </div>
    </ToastContext.Provider>
  );
}
