// Page side of the command bridge: window.__WSH_INTERNALS__.
//
// This file is one function expression; the native side appends the call
// with the labels, so the page sees `(function (metadata) {...})({...});`.
// It runs first of all scripts, at document start, so the native message
// handler is captured before any page script could replace it.
(function (metadata) {
  'use strict';

  if (Object.prototype.hasOwnProperty.call(window, '__WSH_INTERNALS__')) {
    return;
  }

  // Present only in the application's own webviews.
  const nativeHandler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wsh
      ? window.webkit.messageHandlers.wsh
      : null;

  const callbacks = new Map();
  let nextCallbackId = 1;

  function transformCallback(fn, once = false) {
    if (typeof fn !== 'function') {
      throw new TypeError('transformCallback expects a function');
    }
    const id = nextCallbackId++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) {
      return;
    }
    if (entry.once) {
      callbacks.delete(id);
    }
    entry.fn(data);
  }

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      if (!nativeHandler) {
        reject('the command bridge is not available in this page');
        return;
      }
      let message;
      try {
        // Through JSON so that objects with toJSON (channels) become their
        // "__CHANNEL__:<id>" text, as the native side expects.
        const plain = args === undefined ? {} : JSON.parse(JSON.stringify(args));
        message = { cmd: String(cmd), args: plain === null ? {} : plain };
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      nativeHandler.postMessage(message).then(
        (reply) => {
          if (reply && reply.ok === true) {
            resolve(reply.value);
          } else if (reply && Object.prototype.hasOwnProperty.call(reply, 'value')) {
            reject(reply.value);
          } else {
            reject('the command bridge gave no answer');
          }
        },
        (error) => reject(String(error && error.message ? error.message : error)),
      );
    });
  }

  const internals = Object.freeze({
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: String(metadata.window) }),
      currentWebview: Object.freeze({ label: String(metadata.webview) }),
    }),
    invoke,
    transformCallback,
    unregisterCallback,
    runCallback,
  });

  Object.defineProperty(window, '__WSH_INTERNALS__', {
    value: internals,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
