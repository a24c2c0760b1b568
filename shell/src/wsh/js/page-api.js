// The window shell's page API, window.__WSH__: command calls, progress
// channels, events and the labels of the page's window and webview. Every
// call goes through the bridge object window.__WSH_INTERNALS__, which the
// bridge script installs before this one runs. The plug-ins' scripts add
// their own members to window.__WSH__ after it.
(function () {
  'use strict';

  var internals = window.__WSH_INTERNALS__;
  if (!internals || Object.prototype.hasOwnProperty.call(window, '__WSH__')) return;

  function invoke(cmd, args) {
    return internals.invoke(cmd, args === undefined ? {} : args);
  }

  function transformCallback(callback, once) {
    return internals.transformCallback(callback, once === true);
  }

  // A progress channel: passed as a command argument, it serialises to
  // "__CHANNEL__:<id>". The native side numbers its messages; they reach
  // onmessage strictly in that order, early ones held back, and the
  // callback is dropped once the end mark has come and every message
  // before it has been handled.
  class Channel {
    #id;
    #next = 0;
    #held = new Map();
    #end = null;
    #closed = false;

    constructor(onmessage) {
      this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
      this.#id = internals.transformCallback((packet) => this.#receive(packet), false);
    }

    get id() {
      return this.#id;
    }

    #receive(packet) {
      if (this.#closed || packet === null || typeof packet !== 'object') return;
      if (!Number.isInteger(packet.index) || packet.index < this.#next) return;
      if (packet.end === true) {
        this.#end = packet.index;
      } else {
        this.#held.set(packet.index, packet.message);
      }
      while (this.#held.has(this.#next)) {
        var message = this.#held.get(this.#next);
        this.#held.delete(this.#next);
        this.#next += 1;
        try {
          this.onmessage(message);
        } catch (error) {
          console.error(error);
        }
      }
      if (this.#end !== null && this.#next >= this.#end) {
        this.#closed = true;
        this.#held.clear();
        internals.unregisterCallback(this.#id);
      }
    }

    toJSON() {
      return '__CHANNEL__:' + this.#id;
    }
  }

  function eventTarget(target) {
    if (target === undefined || target === null) return { kind: 'Any' };
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
    return target;
  }

  function unlisten(name, eventId) {
    return invoke('plugin:event|unlisten', { event: name, eventId: eventId });
  }

  // Resolves to a function that stops listening.
  function listen(name, handler, options) {
    var handlerId = transformCallback(handler);
    return invoke('plugin:event|listen', {
      event: name,
      target: eventTarget(options && options.target),
      handler: handlerId,
    }).then(
      function (eventId) {
        return function () {
          internals.unregisterCallback(handlerId);
          return unlisten(name, eventId);
        };
      },
      function (error) {
        internals.unregisterCallback(handlerId);
        throw error;
      },
    );
  }

  function emit(name, payload) {
    return invoke('plugin:event|emit', { event: name, payload: payload });
  }

  function emitTo(target, name, payload) {
    return invoke('plugin:event|emit_to', { target: eventTarget(target), event: name, payload: payload });
  }

  function currentLabel(key) {
    var metadata = internals.metadata;
    return metadata && metadata[key] ? metadata[key].label : undefined;
  }

  var api = {};
  function member(name, value) {
    Object.defineProperty(api, name, { value: Object.freeze(value), enumerable: true });
  }
  member('core', { invoke: invoke, transformCallback: transformCallback, Channel: Channel });
  member('event', { listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo });
  member('window', {
    get label() {
      return currentLabel('currentWindow');
    },
  });
  member('webview', {
    get label() {
      return currentLabel('currentWebview');
    },
    get windowLabel() {
      return currentLabel('currentWindow');
    },
  });

  Object.defineProperty(window, '__WSH__', { value: api, enumerable: false });
})();
