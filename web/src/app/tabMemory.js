// The selected tab outlives the page: sign-out replaces the page's process
// and loads the page afresh, and the next sign-in opens on the same tab.
// Session storage lives outside the page's process and ends with the window.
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
