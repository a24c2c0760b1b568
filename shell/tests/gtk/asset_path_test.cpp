// How a request path of the embedded-asset scheme finds its file, and the
// content type it gets. No display needed.
#include <gtest/gtest.h>

#include "support.hpp"
#include "wsh/gtk/asset_path.hpp"

namespace wsh::gtk {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The table of an application like ours: pages, an icon, a bundle, and a
// page whose stored bytes are damaged.
class AssetResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = test::make_asset_table(
        {
            {"/index.html", "INDEX"},
            {"/network-overlay.html", "OVERLAY"},
            {"/docs/index.html", "DOCS"},
            {"/favicon.ico", std::string("\x00\x00\x01\x00icon", 8)},
            {"/_expo/static/js/web/entry-abc.js", "console.log(1)"},
            {"/broken.html", "never served"},
            {"/привет.html", "CYRILLIC"},
        },
        {"/broken.html"});
  }
  std::string served(std::string_view path) {
    auto hit = resolve_asset(table_, path);
    return hit ? hit->key + "=" + std::string(hit->bytes.begin(), hit->bytes.end()) : "nothing";
  }
  AssetTable table_;
};

TEST_F(AssetResolution, RequestPathsFindTheirFiles) {
  const struct {
    std::string_view path, expected;
  } cases[] = {
      {"/", "/index.html=INDEX"},
      {"", "/index.html=INDEX"},
      {"/index.html", "/index.html=INDEX"},
      {"/network-overlay", "/network-overlay.html=OVERLAY"},
      {"/network-overlay/", "/network-overlay.html=OVERLAY"},
      {"/network-overlay.html", "/network-overlay.html=OVERLAY"},
      {"/docs", "/docs/index.html=DOCS"},
      {"/docs/", "/docs/index.html=DOCS"},
      // Percent-encoded letters, in either case of hex digit.
      {"/%69ndex.html", "/index.html=INDEX"},
      {"/network%2doverlay", "/network-overlay.html=OVERLAY"},
      {"/network%2Doverlay", "/network-overlay.html=OVERLAY"},
      {"/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82", "/привет.html=CYRILLIC"},
      {"/favicon.ico", std::string_view("/favicon.ico=\x00\x00\x01\x00icon", 21)},
      {"/_expo/static/js/web/entry-abc.js", "/_expo/static/js/web/entry-abc.js=console.log(1)"},
      // Nothing of that name: the launcher page.
      {"/assets/missing.png", "/index.html=INDEX"},
      {"/network-overlay//", "/index.html=INDEX"},
      // Stored bytes that do not decompress count as missing.
      {"/broken", "/index.html=INDEX"},
      {"/broken.html", "/index.html=INDEX"},
  };
  for (const auto& c : cases) EXPECT_EQ(served(c.path), c.expected) << "path \"" << c.path << "\"";
}

TEST(AssetCandidates, OneTrailingAndOneLeadingSlashAreDropped) {
  using V = std::vector<std::string>;
  EXPECT_EQ(asset_candidates("/"), (V{"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}));
  EXPECT_EQ(asset_candidates("/a/"), (V{"/a", "/a.html", "/a/index.html", "/index.html"}));
  // Only one of each: "//" leaves "/", which is not empty.
  EXPECT_EQ(asset_candidates("//"), (V{"/", "/.html", "//index.html", "/index.html"}));
  // Decoding comes after the trailing slash is dropped: an encoded slash stays.
  EXPECT_EQ(asset_candidates("/a%2F"), (V{"/a/", "/a/.html", "/a//index.html", "/index.html"}));
}

TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacters) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"abc", "abc"},
      {"%41%62", "Ab"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      // A truncated sequence is one replacement; the byte after it survives.
      {"%E2%82x", "\xEF\xBF\xBDx"},
      // Surrogates and overlong forms are not UTF-8.
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(ContentType, BytesFirstThenExtensionThenHtmlSniffing) {
  const struct {
    std::string_view bytes, path, type;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n....", "/assets/robot.png", "image/png"},
      // The signature wins over a misleading name.
      {"\x89PNG\r\n\x1a\n....", "/index.html", "image/png"},
      {"GIF89a....", "/a.gif", "image/gif"},
      {"GIF87a....", "/a", "image/gif"},
      {std::string_view("\x00\x00\x01\x00\x01\x00", 6), "/favicon.ico", "image/x-icon"},
      {"<!DOCTYPE html><html></html>", "/index.html", "text/html"},
      {"<p>not a full document</p>", "/network-overlay.html", "text/html"},
      {"console.log(1)", "/_expo/static/js/web/entry-0123.js", "text/javascript"},
      {"{\"a\":1}", "/_expo/.routes.json", "application/json"},
      {"body{}", "/style.CSS", "text/css"},
      // No extension: only a document that looks like HTML is HTML.
      {"  <!doctype html><title>x</title>", "/page", "text/html"},
      {"\xEF\xBB\xBF<html>", "/page", "text/html"},
      {"plain bytes", "/blob", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(bytes_of(c.bytes), c.path), c.type) << c.path;
}

TEST(AppPageUrl, IndexOpensAtTheRootAndOtherPagesAtTheirPath) {
  EXPECT_EQ(app_page_url("index.html"), "pelnor-app://localhost/");
  EXPECT_EQ(app_page_url("/index.html"), "pelnor-app://localhost/");
  EXPECT_EQ(app_page_url("network-overlay"), "pelnor-app://localhost/network-overlay");
  EXPECT_EQ(app_page_url("a b?c"), "pelnor-app://localhost/a%20b%3Fc");
}

}  // namespace
}  // namespace wsh::gtk
