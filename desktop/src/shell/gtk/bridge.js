// The page's one way to the native side: window.__ZUVAVIR__.invoke(cmd, args, options)
// returns a Promise of the command's value, rejected with its plain error text.
// Injected by the shell at document start in the top frame; the shell puts
// this launch's key in place of the placeholder before injecting it.
(() => {
  'use strict';
  const key = '__ZUVAVIR_INVOKE_KEY__';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvavir;
  let nextId = 1;

  // `options` is accepted for the page's call convention; nothing in it applies here.
  function invoke(cmd, args, options) { // eslint-disable-line no-unused-vars
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject('the native bridge is not available');
        return;
      }
      const message = { key, id: nextId++, cmd: String(cmd), args: args === undefined ? {} : args };
      // Both ways as JSON text: the native side keeps no object copy of either.
      // The answer comes as the reply's message text, so the promise the
      // engine gives back settles with an error that carries it; any other
      // settlement is the engine's own.
      channel.postMessage(JSON.stringify(message)).then(() => {
        reject('the native side sent no answer');
      }, (error) => {
        const text = String(error && error.message !== undefined ? error.message : error);
        let envelope;
        try {
          envelope = JSON.parse(text);
        } catch {
          envelope = undefined;
        }
        if (envelope && envelope.ok === true) {
          resolve(envelope.value);
        } else if (envelope && typeof envelope.error === 'string') {
          reject(envelope.error);
        } else {
          reject(text);
        }
      });
    });
  }

  // The page announces with this event that its first screen is on show; a
  // shell keeping the previous page's last frame on the window drops it then.
  const shown = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvavir_shown;
  if (shown) {
    window.addEventListener('zuvavir:shown', () => {
      Promise.resolve(shown.postMessage(key)).catch(() => {});
    }, { once: true });
  }

  // Every key event the page is handed is counted to the shell, which holds
  // a click until the page has seen each key typed before it. The count
  // starts at 0 with each document.
  const keys = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvavir_keys;
  if (keys) {
    let seen = 0;
    const tell = () => keys.postMessage(`${key} ${seen}`);
    const count = (event) => {
      if (!event.isTrusted) return;
      seen += 1;
      tell();
    };
    window.addEventListener('keydown', count, true);
    window.addEventListener('keyup', count, true);
    tell();
  }

  Object.defineProperty(window, '__ZUVAVIR__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
