/*
 * Builds the window shell's configuration and the package identity from fixed values and the build
 * settings. The splash window is the only window declared up front, and the updater plug-in's
 * settings carry the build-time endpoint and public key. shell_config fails only when the
 * development URL does not parse, and package_identity only when the version does not.
 */
#include <nlohmann/json.hpp>

#include "context/build_settings.hpp"
#include "context/shell_context.hpp"

namespace pelnor::ctx {

// A fixed 620×620 borderless splash that cannot be resized, showing "index.html" from the embedded
// pages, centred, visible and focused at start.
wsh::WindowSpec splash_window_spec() {
  wsh::WindowSpec w;
  w.label = "splash";
  w.url = wsh::WebviewUrl::app("index.html");
  w.title = "Pelnor";
  w.width = 620;
  w.height = 620;
  w.min_width = 480;
  w.min_height = 480;
  w.center = true;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  // All four channels are zero, so nothing but the page itself is drawn in the transparent window.
  w.background_color = wsh::Rgba{0, 0, 0, 0};
  w.shadow = true;
  w.theme = wsh::Theme::Dark;
  w.visible = true;
  w.focus = true;
  return w;
}

wsh::Result<wsh::Config> shell_config() {
  wsh::Config c;
  c.product_name = "Pelnor";
  // The version is copied here without parsing; package_identity parses the same text, so
  // build_shell_context still fails on a bad version.
  c.version = std::string(build::version);
  c.identifier = "com.pelnor.desktop";
  c.windows.push_back(splash_window_spec());
  auto dev = wsh::url::parse(build::dev_url);
  // The parser's message is kept behind a fixed prefix so the failing setting can be told apart.
  if (!dev) return wsh::fail(std::string("invalid development server URL: ") + std::string(wsh::url::message(dev.error())));
  c.dev_url = std::move(*dev);
  c.frontend_dist = "../dist";
  c.security.csp = std::nullopt;
  c.security.freeze_prototype = false;
  c.private_window_api = true;
  c.page_api_globals = true;
  c.linux_app_id = false;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins = nlohmann::json::object();
  // A single endpoint taken from the build settings, wrapped in a one-element JSON array.
  c.plugins["updater"] = {{"endpoints", nlohmann::json::array({std::string(build::update_endpoint)})},
                          {"pubkey", std::string(build::update_pubkey)}};
  return c;
}

wsh::Result<wsh::PackageInfo> package_identity() {
  auto version = wsh::SemVer::parse(build::version);
  // The SemVer parse error is passed on unchanged.
  if (!version) return std::unexpected(version.error());
  return wsh::PackageInfo{
      .name = "Pelnor",
      .version = *version,
      .authors = "Pelnor",
      .description = "The Pelnor desktop shell built using GTK/WebKitGTK",
      .module_name = "pelnor",
  };
}

}  // namespace pelnor::ctx
