// Page API of the process control: window.__WSH__.process.
(function () {
  'use strict';

  var api = window.__WSH__;
  if (!api || Object.prototype.hasOwnProperty.call(api, 'process')) return;
  var invoke = api.core.invoke;

  Object.defineProperty(api, 'process', {
    enumerable: true,
    value: Object.freeze({
      exit: function (code) {
        return invoke('plugin:process|exit', { code: code === undefined ? 0 : code });
      },
      relaunch: function () {
        return invoke('plugin:process|restart');
      },
    }),
  });
})();
