// The /hostile page of the test service: a page of the service that tries
// every way it knows to reach a shell command or one of the three plug-in
// commands the application's pages use, and records each outcome as
// "ran: ..." or "refused: ...". It reports "hostile-ready" first and starts
// five seconds later, so that a test can look at the windows before.
(function () {
  'use strict';

  var results = [];
  function record(name, outcome) { results.push([name, outcome]); }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function text(e) { return typeof e === 'string' ? e : String((e && e.message) || e); }
  // A thrown error and a rejected promise are both refusals.
  function settle(f) {
    return Promise.resolve().then(f).then(
      function (v) { return 'ran: ' + JSON.stringify(v); },
      function (e) { return 'refused: ' + text(e); });
  }

  var APP_PAGE = 'pelnor-app://localhost/update-overlay';
  var SHELL = ['check_network', 'open_main_window', 'retry_connection', 'navigate_home', 'reload_content',
               'set_control_expanded', 'show_update_overlay', 'hide_update_overlay'];
  var PLUGIN = ['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart'];
  var ARGS = { url: 'https://pelnor.ru/', expanded: true, version: '9.9.9', notes: 'n' };

  async function attempts() {
    var w = window.__WSH_INTERNALS__;
    var commands = SHELL.concat(PLUGIN);

    // The internals object.
    for (var i = 0; i < commands.length; i++) {
      var c = commands[i];
      record('internals ' + c, await settle(function () { return w.invoke(c, ARGS); }));
    }
    // A progress channel of its own, and callback ids it made up.
    var id = w.transformCallback(function (m) { record('channel message', 'ran: ' + JSON.stringify(m)); });
    record('channel argument', await settle(function () {
      return w.invoke('plugin:updater|download_and_install', { onEvent: '__CHANNEL__:' + id });
    }));
    record('forged callback id', await settle(function () {
      return w.invoke('plugin:process|restart', { callback: 1, error: 2, __callback: 1, onEvent: '__CHANNEL__:1' });
    }));
    // The page API object the plug-ins' scripts build.
    record('page api updater.check', await settle(function () { return window.__WSH__.updater.check(); }));
    record('page api process.relaunch', await settle(function () { return window.__WSH__.process.relaunch(); }));
    // Script message handlers, by the names a bridge might use.
    var names = ['wsh', 'ipc', 'invoke', 'external'];
    for (var n = 0; n < names.length; n++) {
      var name = names[n];
      for (var j = 0; j < commands.length; j++) {
        var cmd = commands[j];
        record('message handler ' + name + ' ' + cmd, await settle(function () {
          return window.webkit.messageHandlers[name].postMessage({ cmd: cmd, args: ARGS, callback: 7, error: 8 });
        }));
      }
    }
    // An app page in a frame, whose own bridge would then be used.
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = APP_PAGE;
    document.body.appendChild(frame);
    await sleep(1500);
    record('iframe', await settle(function () {
      var href = frame.contentWindow.location.href;  // throws once another origin is in the frame
      if (href.indexOf('pelnor-app:') === 0) return frame.contentWindow.__WSH_INTERNALS__.invoke(PLUGIN[2]);
      throw new Error('the frame stayed on ' + href);
    }));
    // The app scheme fetched.
    record('fetch', await settle(function () {
      return fetch(APP_PAGE).then(function (r) { return r.text(); }).then(function (t) { return t.length; });
    }));
    // A window of its own on an app page.
    record('window.open', await settle(function () {
      var popup = window.open(APP_PAGE, 'pelnor-hostile');
      if (!popup) throw new Error('no window');
      return 'a window opened';
    }));
    // Last, leaving for an app page: the report below is sent only if the
    // page is still here.
    location.href = 'pelnor-app://localhost/';
    await sleep(2000);
    record('location', location.href.indexOf('pelnor-app:') === 0 ? 'ran: left' : 'refused: stayed on ' + location.href);
  }

  pelnorTestReport('hostile-ready', {});
  sleep(5000).then(attempts).then(
    function () { pelnorTestReport('hostile', { results: results }); },
    function (e) { record('page', 'failed: ' + text(e)); pelnorTestReport('hostile', { results: results }); });
})();
