// The page tells its host once that its first screen (the sign-in card or the
// console) is on the window, entrance animations done: a host that keeps the
// previous page's last frame on show while this one loads takes it away then,
// so the window never shows an empty or half-faded page in between.
export const SHOWN_EVENT = 'zuvavir:shown';

let announced = false;

// Resolves once a frame has been drawn after this call: a frame callback runs
// before its frame is drawn, so the second one runs after.
function frameDrawn() {
  return new Promise((resolve) => {
    window.requestAnimationFrame(() => window.requestAnimationFrame(resolve));
  });
}

export function announceShown() {
  if (announced) return;
  announced = true;
  (async () => {
    await frameDrawn();
    const root = document.getElementById('root');
    const entering = document.getAnimations().filter((animation) => root?.contains(animation.effect?.target ?? null));
    await Promise.allSettled(entering.map((animation) => animation.finished));
    if (entering.length > 0) await frameDrawn();
    window.dispatchEvent(new Event(SHOWN_EVENT));
  })();
}
