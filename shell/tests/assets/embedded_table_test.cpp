// The asset table compiled into the program, against the export it was made
// from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "asset_files.hpp"
#include "assets/embedded_assets.hpp"
#include "script_hash.hpp"

namespace {

// Reads the export once and keeps it for every test; a read failure throws, so the tests fail
// instead of comparing against an empty list.
const std::vector<pelnor::embed::AssetFile>& dist_files() {
  static const auto files = [] {
    auto f = pelnor::embed::read_asset_files(PELNOR_DIST_DIR);
    if (!f) throw std::runtime_error(f.error());
    return std::move(*f);
  }();
  return files;
}

// Linear search by exact key; returns nullptr when the export has no such file.
const pelnor::embed::AssetFile* dist_file(std::string_view key) {
  for (const auto& f : dist_files())
    if (f.key == key) return &f;
  return nullptr;
}

TEST(EmbeddedTable, EveryFileComesBackByteForByte) {
  const auto& table = pelnor::ctx::embedded_assets();
  ASSERT_FALSE(dist_files().empty());
  // Equal counts, together with every export key being found, mean the table holds no key beyond
  // the export's, provided the export's keys are distinct.
  ASSERT_EQ(table.entries.size(), dist_files().size());
  for (const auto& f : dist_files()) {
    SCOPED_TRACE(f.key);
    const wsh::AssetEntry* e = table.find(f.key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, f.key);
    auto bytes = table.get(f.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == f.bytes);
  }
}

TEST(EmbeddedTable, EntriesAreListedInKeyOrder) {
  const auto& entries = pelnor::ctx::embedded_assets().entries;
  // Strictly increasing keys also rule out duplicate entries.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].key, entries[i].key);
}

TEST(EmbeddedTable, TheLauncherPageAndItsNeighboursArePresent) {
  const auto& table = pelnor::ctx::embedded_assets();
  for (const char* key : {"/index.html", "/network-overlay.html", "/sidebar-toggle.html", "/update-overlay.html",
                          "/+not-found.html", "/_sitemap.html", "/favicon.ico"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(table.find(key), nullptr);
  }
}

// Keys that differ from a real one only a little must not be taken for it.
TEST(EmbeddedTable, NearMissKeysAreMisses) {
  const auto& table = pelnor::ctx::embedded_assets();
  // The last entry carries a trailing NUL byte, which a comparison that stops at NUL would mistake
  // for the real key.
  std::vector<std::string> misses = {"", "/", "//index.html", "index", "/index", "/index.htm", "/Index.html",
                                     std::string("/index.html") + '\0'};
  for (const auto& e : table.entries) {
    const std::string key(e.key);
    std::string upper = key;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    misses.push_back(upper);            // case
    misses.push_back(key + "/");        // trailing slash
    misses.push_back(key.substr(1));    // no leading slash
    misses.push_back(key.substr(0, key.size() - 1));  // one short
    misses.push_back(key + "x");        // one long
    misses.push_back(" " + key);
  }
  for (const auto& m : misses) {
    if (dist_file(m)) continue;  // a real key after all (not expected)
    SCOPED_TRACE("key \"" + m + "\"");
    EXPECT_EQ(table.find(m), nullptr);
    EXPECT_FALSE(table.get(m).has_value());
  }
}

TEST(EmbeddedTable, IdenticalFilesShareOneStoredValue) {
  const auto& table = pelnor::ctx::embedded_assets();
  std::map<std::vector<std::uint8_t>, const std::uint8_t*> stored;
  std::size_t shared = 0;
  for (const auto& f : dist_files()) {
    const wsh::AssetEntry* e = table.find(f.key);
    ASSERT_NE(e, nullptr);
    // try_emplace keeps the first entry's pointer for each distinct content; fresh is false when
    // an earlier file had the same bytes.
    auto [it, fresh] = stored.try_emplace(f.bytes, e->brotli.data());
    SCOPED_TRACE(f.key);
    if (fresh) {
      // Different contents never point at the same bytes.
      for (const auto& [other, data] : stored) {
        if (other != f.bytes) {
          // Each new content is checked against every pointer recorded so far, so any two distinct
          // contents get compared.
          EXPECT_NE(data, e->brotli.data());
        }
      }
    } else {
      // A repeated content must reuse the pointer of its first occurrence.
      EXPECT_EQ(it->second, e->brotli.data());
      ++shared;
    }
  }
  // The router's two pages are the same file in every export.
  const auto* not_found = table.find("/+not-found.html");
  const auto* sitemap = table.find("/_sitemap.html");
  ASSERT_NE(not_found, nullptr);
  ASSERT_NE(sitemap, nullptr);
  EXPECT_EQ(not_found->brotli.data(), sitemap->brotli.data());
  // At least one duplicate must exist, so the sharing branch above was exercised.
  EXPECT_GE(shared, 1u);
}

TEST(EmbeddedTable, TextFilesAreStoredCompressed) {
  const auto& table = pelnor::ctx::embedded_assets();
  for (const auto& f : dist_files()) {
    const bool text = f.key.ends_with(".html") || f.key.ends_with(".js");
    // Only .html and .js files of 1024 bytes or more must compress to under half their size.
    if (!text || f.bytes.size() < 1024) continue;
    SCOPED_TRACE(f.key);
    EXPECT_LT(table.find(f.key)->brotli.size() * 2, f.bytes.size());
  }
}

TEST(EmbeddedTable, OneGlobalScriptHashOfThePagesInlineScript) {
  const auto& hashes = pelnor::ctx::embedded_assets().global_script_hashes;
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, wsh::CspHash::Kind::Script);
  // That is 53 characters: "'sha256-", 44 base64 characters of a 32-byte digest ending in '=', and
  // the closing quote.
  EXPECT_EQ(hashes[0].source.size(), 53u);
  EXPECT_TRUE(hashes[0].source.starts_with("'sha256-"));
  EXPECT_TRUE(hashes[0].source.ends_with("='"));

  const auto* index = dist_file("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string_view html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
  auto script = pelnor::embed::first_inline_script(html);
  ASSERT_TRUE(script.has_value());
  // The stored hash must match one recomputed from the first inline script of the exported index
  // page.
  EXPECT_EQ(hashes[0].source, pelnor::embed::csp_sha256(*script));
}

}  // namespace
