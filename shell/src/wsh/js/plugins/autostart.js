// Page API of the launch-at-login service: window.__WSH__.autostart.
(function () {
  'use strict';

  var api = window.__WSH__;
  if (!api || Object.prototype.hasOwnProperty.call(api, 'autostart')) return;
  var invoke = api.core.invoke;

  Object.defineProperty(api, 'autostart', {
    enumerable: true,
    value: Object.freeze({
      enable: function () {
        return invoke('plugin:autostart|enable');
      },
      disable: function () {
        return invoke('plugin:autostart|disable');
      },
      isEnabled: function () {
        return invoke('plugin:autostart|is_enabled');
      },
    }),
  });
})();
