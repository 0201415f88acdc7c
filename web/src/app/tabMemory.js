// The selected tab outlives the page: sign-out loads the page afresh in a new
// view with a process of its own, and the next sign-in opens on the same tab.
// The new view's session storage starts empty but for this one entry, which
// the shell carries over from the page it replaces.
const STORAGE_KEY = 'zuvavir.tab';

export function rememberedTab(known, fallback) {
  try {
    const stored = window.sessionStorage.getItem(STORAGE_KEY);
    return known.includes(stored) ? stored : fallback;
  } catch {
    return fallback; // storage refused: the default tab
  }
}

export function rememberTab(key) {
  try {
    window.sessionStorage.setItem(STORAGE_KEY, key);
  } catch {
    // storage refused: the tab is kept for this page only
  }
}
