import React, { useEffect, useId, useRef, useState } from 'react';
import { focusIsLost, tabbables } from './focus.js';

// The open dialogs, the one opened last at the end: only that one answers
// Tab and Escape.
const openBoxes = [];

// Open dialogs are drawn in the order they were opened, whatever their
// places in the page: each one under the top one steps one below the
// overlay's own z-index, so the top one keeps it (and the toasts, which
// share it and come later, still show above every dialog).
function restack() {
  const overlays = openBoxes.map((box) => box.parentElement);
  for (const overlay of overlays) overlay.style.zIndex = '';
  const top = overlays.at(-1);
  if (top === undefined) return;
  const base = Number.parseInt(getComputedStyle(top).zIndex, 10) || 0;
  overlays.forEach((overlay, at) => {
    const below = overlays.length - 1 - at;
    if (below > 0) overlay.style.zIndex = String(base - below);
  });
}

// The element that took the focus last, kept after it lost it: a button
// disabled while its call runs has dropped the focus by the time the dialog
// it opens is drawn.
let lastFocused = null;
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => {
    lastFocused = event.target;
  }, true);
}

function focusOwner() {
  if (typeof document === 'undefined') return null;
  return focusIsLost() ? lastFocused : document.activeElement;
}

// With nothing in it to take the focus, the box itself takes it.
function focusInto(box, node) {
  if (node === box && !box.hasAttribute('tabindex')) box.tabIndex = -1;
  node.focus();
}

// Only the ends of the cycle are steered; between them the browser moves as usual.
function keepTabInside(event, box) {
  const stops = tabbables(box);
  const active = document.activeElement;
  let target = null;
  if (stops.length === 0) target = box;
  else if (!box.contains(active)) target = event.shiftKey ? stops.at(-1) : stops[0];
  else if (event.shiftKey) {
    if (!(active.compareDocumentPosition(stops[0]) & Node.DOCUMENT_POSITION_PRECEDING)) target = stops.at(-1);
  } else if (!(active.compareDocumentPosition(stops.at(-1)) & Node.DOCUMENT_POSITION_FOLLOWING)) {
    target = stops[0];
  }
  if (target === null) return;
  event.preventDefault();
  focusInto(box, target);
}

export function Dialog({ title, subject, onClose, wide = false, children }) {
  const headingId = useId();
  // The listener stays the same while the caller hands a new onClose on each render.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const boxRef = useRef(null);
  // Read before the dialog's own controls take the focus.
  const [opener] = useState(focusOwner);

  useEffect(() => {
    const box = boxRef.current;
    openBoxes.push(box);
    restack();
    // A control that took the focus as it was drawn (autoFocus) keeps it.
    if (!box.contains(document.activeElement)) focusInto(box, tabbables(box)[0] ?? box);
    // A control that used the key itself (a picker closing its list) has
    // prevented its default; the dialog leaves that key alone.
    const onKey = (event) => {
      if (openBoxes.at(-1) !== box || event.defaultPrevented) return;
      if (event.key === 'Escape') {
        // Marked used, so no other dialog takes the same press for its own.
        event.preventDefault();
        closeRef.current();
      }
      // WebKitGTK names Shift+Tab "Unidentified"; its code is still Tab.
      else if ((event.key === 'Tab' || event.code === 'Tab') && !event.altKey && !event.ctrlKey && !event.metaKey) {
        keepTabInside(event, box);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      openBoxes.splice(openBoxes.indexOf(box), 1);
      restack();
      // Strict mode's trial unmount leaves the box in the document, and the focus in it.
      if (!box.isConnected && opener?.isConnected && focusIsLost()) opener.focus();
    };
  }, []);

  return (
    <div
      className="overlay"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={boxRef}
        className={wide ? 'dialog wide' : 'dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
      >
        <div className="dialoghead">
          <h3 id={headingId}>{title}</h3>
          <button type="button" className="iconclose" aria-label="Close" onClick={() => onClose()}>
            ✕
          </button>
        </div>
        {subject !== undefined && subject !== null && <div className="subject">{subject}</div>}
        <div className="dialogbody">{children}</div>
      </div>
    </div>
  );
}
