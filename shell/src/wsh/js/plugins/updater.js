// Page API of the self-updater: window.__WSH__.updater.
(function () {
  'use strict';

  var api = window.__WSH__;
  if (!api || Object.prototype.hasOwnProperty.call(api, 'updater')) return;
  var core = api.core;

  function call(command, args) {
    return core.invoke('plugin:updater|' + command, args);
  }

  // onEvent receives {event: "Started" | "Progress" | "Finished", data}.
  function channel(onEvent) {
    return new core.Channel(typeof onEvent === 'function' ? onEvent : function () {});
  }

  // A found release; rid names it in the native side's resource table.
  function update(found) {
    return Object.freeze({
      available: true,
      rid: found.rid,
      currentVersion: found.currentVersion,
      version: found.version,
      date: found.date,
      body: found.body,
      rawJson: found.rawJson,
      download: function (onEvent, options) {
        return call('download', { rid: found.rid, onEvent: channel(onEvent), timeout: options && options.timeout });
      },
      install: function () {
        return call('install', { rid: found.rid });
      },
      downloadAndInstall: function (onEvent, options) {
        return call('download_and_install', {
          rid: found.rid,
          onEvent: channel(onEvent),
          timeout: options && options.timeout,
        });
      },
      close: function () {
        return core.invoke('plugin:resources|close', { rid: found.rid });
      },
    });
  }

  Object.defineProperty(api, 'updater', {
    enumerable: true,
    value: Object.freeze({
      // Resolves to null when no newer release exists.
      check: function (options) {
        return call('check', options || {}).then(function (found) {
          return found ? update(found) : null;
        });
      },
    }),
  });
})();
