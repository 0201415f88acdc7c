// The page tells its host once that its first screen (the sign-in card or the
// console) is on the window: a host that keeps the previous page on show
// while this one loads swaps it in then, so the window never shows an empty
// page in between.
export const SHOWN_EVENT = 'zuvavir:shown';

let announced = false;

export function announceShown() {
  if (announced) return;
  announced = true;
  // A frame callback runs before its frame is drawn: the second one runs once
  // the frame holding the screen has been.
  window.requestAnimationFrame(() => {
    window.requestAnimationFrame(() => window.dispatchEvent(new Event(SHOWN_EVENT)));
  });
}
