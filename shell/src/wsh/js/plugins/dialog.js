// Page API of the native dialogs: window.__WSH__.dialog.
(function () {
  'use strict';

  var api = window.__WSH__;
  if (!api || Object.prototype.hasOwnProperty.call(api, 'dialog')) return;
  var invoke = api.core.invoke;

  function options(value) {
    if (typeof value === 'string') return { title: value };
    return value || {};
  }

  // Resolves to the name of the button the user chose.
  function message(text, opts, buttons) {
    var o = options(opts);
    return invoke('plugin:dialog|message', {
      message: String(text),
      title: o.title,
      kind: o.kind,
      buttons: buttons || 'Ok',
      okLabel: o.okLabel,
      cancelLabel: o.cancelLabel,
    });
  }

  Object.defineProperty(api, 'dialog', {
    enumerable: true,
    value: Object.freeze({
      message: function (text, opts) {
        return message(text, opts, 'Ok');
      },
      ask: function (text, opts) {
        return message(text, opts, 'YesNo').then(function (answer) {
          return answer === 'Yes';
        });
      },
      confirm: function (text, opts) {
        return message(text, opts, 'OkCancel').then(function (answer) {
          return answer === 'Ok';
        });
      },
      // Resolve to the chosen path (or paths), null when cancelled.
      open: function (opts) {
        return invoke('plugin:dialog|open', { options: opts || {} });
      },
      save: function (opts) {
        return invoke('plugin:dialog|save', { options: opts || {} });
      },
    }),
  });
})();
