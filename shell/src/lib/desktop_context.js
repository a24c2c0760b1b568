// Runs at document start in every page of the content webview. On the
// service's own hosts it tells the site that it runs inside the desktop
// application; on every page it installs the site's message bridge.
// The two upper-case names below are replaced with JSON text when the
// script is built.
(function () {
  const context = PELNOR_CONTEXT_JSON;
  const homeHost = PELNOR_HOME_HOST_JSON;

  function isHomeHost(hostname) {
    return hostname === homeHost || hostname.endsWith('.' + homeHost);
  }

  const isPelnor = isHomeHost(window.location.hostname);

  if (isPelnor) {
    const cookieAttributes = '; Domain=' + homeHost + '; Path=/; Max-Age=31536000; SameSite=Lax; Secure';
    document.cookie = 'pelnor_native_app=1' + cookieAttributes;
    document.cookie = 'pelnor_client=' + encodeURIComponent(context.client) + cookieAttributes;
    document.cookie = 'pelnor_platform=' + encodeURIComponent(context.platform) + cookieAttributes;
    document.cookie = 'pelnor_installation_id=' + encodeURIComponent(context.installationId) + cookieAttributes;
    document.cookie = 'pelnor_app_version=' + encodeURIComponent(context.appVersion) + cookieAttributes;

    window.__PELNOR_NATIVE_APP__ = true;
    window.__PELNOR_DEVICE_CONTEXT__ = context;
    window.dispatchEvent(new CustomEvent('pelnor:native-context', { detail: context }));
  }

  if (window.ReactNativeWebView === undefined || window.ReactNativeWebView === null) {
    window.ReactNativeWebView = {};
  }
  window.ReactNativeWebView.postMessage = function (data) {
    try {
      const text = data === undefined || data === null ? '' : String(data);
      const message = JSON.parse(text);
      if (message.type !== 'pelnor:webview:clear-cache-and-reload') {
        return;
      }
      const payload = message.payload;
      const target = payload === undefined || payload === null ? undefined : payload.targetUrl;
      if (typeof target === 'string') {
        const resolved = new URL(target, window.location.href);
        if (resolved.protocol === 'https:' && isHomeHost(resolved.hostname)) {
          window.location.replace(resolved.href);
          return;
        }
      }
      // Nothing is cleared: a reload is what the site asks for.
      window.location.reload();
    } catch (error) {
      // Malformed messages are ignored.
    }
  };
})();
