// Page API of the notifications: window.__WSH__.notification.
(function () {
  'use strict';

  var api = window.__WSH__;
  if (!api || Object.prototype.hasOwnProperty.call(api, 'notification')) return;
  var invoke = api.core.invoke;

  function call(command, args) {
    return invoke('plugin:notification|' + command, args);
  }

  Object.defineProperty(api, 'notification', {
    enumerable: true,
    value: Object.freeze({
      isPermissionGranted: function () {
        return call('is_permission_granted');
      },
      // Resolves to "granted", "denied" or "default".
      requestPermission: function () {
        return call('request_permission');
      },
      // A text is the notification's title.
      sendNotification: function (options) {
        return call('notify', { options: typeof options === 'string' ? { title: options } : options || {} });
      },
      cancel: function (ids) {
        return call('cancel', { notifications: ids });
      },
      pending: function () {
        return call('get_pending');
      },
      active: function () {
        return call('get_active');
      },
      removeActive: function (notifications) {
        return call('remove_active', { notifications: notifications });
      },
      createChannel: function (channel) {
        return call('create_channel', channel);
      },
      removeChannel: function (id) {
        return call('delete_channel', { id: id });
      },
      channels: function () {
        return call('list_channels');
      },
    }),
  });
})();
