/*
 * Builds the shell context from the embedded assets in each test and checks what the packaged
 * application ships: the single splash window, one version shared by the config and the package
 * info, the updater settings, the default icon, the page scripts and the launcher page. Each test
 * stops at ASSERT_TRUE(ctx) and prints the builder's error if building fails.
 */
#include <gtest/gtest.h>

#include "assets/embedded_assets.hpp"
#include "context/shell_context.hpp"

namespace {

using pelnor::ctx::build_shell_context;

TEST(Context, SplashIsTheOnlyConfiguredWindow) {
  auto ctx = build_shell_context(pelnor::ctx::embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  // Exactly one window is configured, so windows[0] is the splash and no other window is declared.
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const auto& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "splash");
  ASSERT_TRUE(w.url);
  EXPECT_EQ(w.url->kind, wsh::WebviewUrl::Kind::App);
  EXPECT_EQ(w.url->value, "index.html");
  EXPECT_EQ(w.title, "Pelnor");
  EXPECT_EQ(w.width, 620);
  EXPECT_EQ(w.height, 620);
  EXPECT_EQ(w.min_width, 480);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_EQ(w.background_color, (wsh::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(w.theme, wsh::Theme::Dark);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focus);
}

TEST(Context, OneVersionEverywhere) {
  auto ctx = build_shell_context(pelnor::ctx::embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->config.version, "1.0.3");
  // The package version, turned back into text, must equal the config string, so both report
  // 1.0.3.
  EXPECT_EQ(ctx->package_info.version.to_string(), ctx->config.version);
  EXPECT_EQ(ctx->package_info.name, "Pelnor");
  EXPECT_EQ(ctx->config.identifier, "com.pelnor.desktop");
  EXPECT_EQ(ctx->package_info.description.size(), 50u);
  EXPECT_FALSE(ctx->config.security.csp);
  EXPECT_TRUE(ctx->config.page_api_globals);
}

TEST(Context, UpdaterGetsOneHttpsEndpointAndAMinisignKey) {
  auto ctx = build_shell_context(pelnor::ctx::embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  // at() throws if the updater has no settings; a size of 2 means endpoints and pubkey are its
  // only keys.
  const auto& u = ctx->config.plugins.at("updater");
  ASSERT_EQ(u.size(), 2u);
  ASSERT_EQ(u.at("endpoints").size(), 1u);
  EXPECT_TRUE(u.at("endpoints")[0].get<std::string>().starts_with("https://"));
  const auto key = u.at("pubkey").get<std::string>();
  // Only the key's length is checked, not its content.
  EXPECT_EQ(key.size(), 152u);
}

TEST(Context, DefaultWindowIconIsOpaque32x32) {
  auto ctx = build_shell_context(pelnor::ctx::embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  ASSERT_TRUE(ctx->default_window_icon);
  const auto& icon = *ctx->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // 32 x 32 pixels x 4 bytes is 4096; starting at index 3 and stepping by 4 visits every alpha
  // byte, from pixel 0 at index 3 to pixel 1023 at index 4095.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
}

TEST(Context, SevenPageScriptsAndTheLauncherAsset) {
  auto ctx = build_shell_context(pelnor::ctx::embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->plugin_init_scripts.size(), 7u);
  for (auto s : ctx->plugin_init_scripts) EXPECT_FALSE(s.empty());
  // The launcher page has to be in the context's own asset table.
  EXPECT_TRUE(ctx->assets.get("/index.html"));
}

}  // namespace
