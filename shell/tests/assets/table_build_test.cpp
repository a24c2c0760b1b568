// The generator's library: reading an export, packing it, the perfect hash
// and the source it writes, on small tables made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "asset_files.hpp"
#include "asset_pack.hpp"
#include "perfect_hash.hpp"
#include "script_hash.hpp"
#include "table_source.hpp"
#include "wsh/context.hpp"

namespace {

// Copies the characters of the text as bytes.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// ---- perfect hash ----------------------------------------------------------

TEST(PerfectHash, EveryKeyProbesTheSlotHoldingIt) {
  // Tests sizes from a single key up to 5000 keys, each a distinct path.
  for (std::size_t n : {1u, 2u, 3u, 31u, 100u, 5000u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> owned;
    for (std::size_t i = 0; i < n; ++i) owned.push_back("/assets/image-" + std::to_string(i) + ".png");
    // These views point into owned, which must live as long as they do.
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    auto ph = pelnor::embed::build_perfect_hash(keys);
    ASSERT_TRUE(ph.has_value()) << ph.error();
    ASSERT_EQ(ph->slot_keys.size(), n);  // minimal: one slot a key
    // slot_keys must be a permutation, with each key index stored exactly once.
    std::set<std::uint32_t> seen(ph->slot_keys.begin(), ph->slot_keys.end());
    EXPECT_EQ(seen.size(), n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Every key must hash to the slot that stores its own index.
      const std::uint32_t slot = ph->slot_of(keys[i]);
      ASSERT_LT(slot, n);
      ASSERT_EQ(ph->slot_keys[slot], i) << keys[i];
    }
  }
}

// A key given twice makes the build fail. An empty key list builds a hash with no slots.
TEST(PerfectHash, RepeatedKeysAreRefusedAndNoKeysGiveAnEmptyHash) {
  const std::vector<std::string_view> twice = {"/a", "/b", "/a"};
  EXPECT_FALSE(pelnor::embed::build_perfect_hash(twice).has_value());
  auto empty = pelnor::embed::build_perfect_hash({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->slot_keys.empty());
}

// ---- a table built in memory -------------------------------------------------

std::vector<pelnor::embed::AssetFile> sample_files() {
  // Two pages have identical bytes so that value sharing can be seen. One file is empty.
  return {
      {"/index.html", bytes_of("<!DOCTYPE html><html><body>launcher</body></html>"), {}},
      {"/+not-found.html", bytes_of("<!DOCTYPE html><div id=\"root\"></div>"), {}},
      {"/_sitemap.html", bytes_of("<!DOCTYPE html><div id=\"root\"></div>"), {}},
      {"/favicon.ico", {0, 0, 1, 0, 3, 0, 16, 16, 0, 0, 1, 0, 32, 0}, {}},
      {"/empty.txt", {}, {}},
  };
}

TEST(PackAssets, IdenticalFilesShareOneValueAndKeysAreSorted) {
  auto t = pelnor::embed::pack_assets(sample_files());
  ASSERT_TRUE(t.has_value()) << t.error();
  ASSERT_EQ(t->entries.size(), 5u);
  // Five keys but four values, because the two identical pages store one value between them.
  EXPECT_EQ(t->values.size(), 4u);
  // Keys must be strictly ascending, which also rules out repeats.
  for (std::size_t i = 1; i < t->entries.size(); ++i) EXPECT_LT(t->entries[i - 1].key, t->entries[i].key);
  auto value_of = [&](std::string_view key) {
    for (const auto& e : t->entries)
      if (e.key == key) return e.value;
    return SIZE_MAX;
  };
  EXPECT_EQ(value_of("/+not-found.html"), value_of("/_sitemap.html"));
  EXPECT_NE(value_of("/index.html"), value_of("/+not-found.html"));
}

TEST(PackAssets, TheSourceDoesNotDependOnTheOrderFilesComeIn) {
  // Packing the files in reverse order must give the same generated text as packing them forward,
  // and as a fresh pack.
  auto files = sample_files();
  auto forward = pelnor::embed::pack_assets(files);
  std::reverse(files.begin(), files.end());
  auto backward = pelnor::embed::pack_assets(files);
  ASSERT_TRUE(forward && backward);
  // Only the table varies between the calls below; the script hash stays fixed.
  const std::string hash = pelnor::embed::csp_sha256("x");
  const std::string a = pelnor::embed::table_source(*forward, hash);
  EXPECT_EQ(a, pelnor::embed::table_source(*backward, hash));
  EXPECT_EQ(a, pelnor::embed::table_source(*pelnor::embed::pack_assets(sample_files()), hash));
}

TEST(PackAssets, ARepeatedKeyIsRefused) {
  auto files = sample_files();
  // The appended copy of the first file repeats its key.
  files.push_back(files.front());
  EXPECT_FALSE(pelnor::embed::pack_assets(files).has_value());
}

// A run-time copy of what the generated source defines, so single values
// can be damaged. The find function has no context, hence the statics.
struct MemoryTable {
  // values owns the bytes; entries keeps views into values and keys.
  std::vector<std::vector<std::uint8_t>> values;
  std::vector<std::string> keys;
  std::vector<wsh::AssetEntry> entries;
  pelnor::embed::PerfectHash hash;

  // find receives no object, so table() records the instance it should search. Only the
  // MemoryTable whose table() was called last is searched.
  static inline const MemoryTable* current = nullptr;

  static const wsh::AssetEntry* find(std::string_view key) {
    const auto& t = *current;
    // With no entries there is no slot to index.
    if (t.entries.empty()) return nullptr;
    // slot_of gives a slot for any key, so the key stored there is compared with the one asked
    // for. A key that is not in the table lands on some other entry and misses.
    const auto& e = t.entries[t.hash.slot_keys[t.hash.slot_of(key)]];
    return e.key == key ? &e : nullptr;
  }

  // keys is filled completely before any entry takes a view of it. No later push_back can then
  // move those strings.
  explicit MemoryTable(const pelnor::embed::PackedTable& p) : values(p.values), hash(p.hash) {
    for (const auto& e : p.entries) keys.push_back(e.key);
    for (std::size_t i = 0; i < p.entries.size(); ++i)
      entries.push_back({keys[i], values[p.entries[i].value]});
  }

  // Points the entry of key at replacement bytes instead of its value.
  // (Entries point at the inner vectors' buffers, which survive the outer
  // vector growing.)
  void replace(std::string_view key, std::vector<std::uint8_t> bytes) {
    values.push_back(std::move(bytes));
    for (auto& e : entries)
      if (e.key == key) e.brotli = values.back();
  }

  wsh::AssetTable table() const {
    // find reads current, so this MemoryTable must outlive the table returned here.
    current = this;
    return {entries, &MemoryTable::find, {}};
  }
};

// Every sample key must decode back to its file's bytes. The same key with a slash added at the
// end, or with its leading slash removed, must miss.
TEST(MemoryTableLookUp, EveryKeyDecodesAndNeighboursMiss) {
  auto packed = pelnor::embed::pack_assets(sample_files());
  ASSERT_TRUE(packed.has_value());
  MemoryTable m(*packed);
  const auto table = m.table();
  for (const auto& f : sample_files()) {
    SCOPED_TRACE(f.key);
    auto got = table.get(f.key);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == f.bytes);
    EXPECT_FALSE(table.get(f.key + "/").has_value());
    EXPECT_FALSE(table.get(f.key.substr(1)).has_value());
  }
}

TEST(MemoryTableLookUp, AValueThatDoesNotDecompressIsAMiss) {
  auto packed = pelnor::embed::pack_assets(sample_files());
  ASSERT_TRUE(packed.has_value());
  // Entry 0 in sorted key order is "/+not-found.html", since '+' sorts before '_', 'e', 'f' and
  // 'i'.
  const auto good = packed->values[packed->entries[0].value];  // some real stream
  // More than 4 bytes keeps the cut versions different from both the whole stream and the empty
  // case.
  ASSERT_GT(good.size(), 4u);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  auto with_tail = good;
  with_tail.insert(with_tail.end(), {0x01, 0x02, 0x03});
  const std::vector<Case> cases = {
      {"empty", {}},
      {"cut after one byte", {good.begin(), good.begin() + 1}},
      {"cut one byte short", {good.begin(), good.end() - 1}},
      {"bytes after the end of the stream", with_tail},
      {"not Brotli at all", bytes_of("<!DOCTYPE html>")},
      {"reserved bits set", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh table, so damage from one case cannot carry over to the next.
    MemoryTable m(*packed);
    m.replace("/index.html", c.bytes);
    const auto table = m.table();
    // find still returns the entry; only decompression fails, and get then reports a miss.
    EXPECT_NE(table.find("/index.html"), nullptr);
    EXPECT_FALSE(table.get("/index.html").has_value());
    // The damage stays with its entry.
    EXPECT_TRUE(table.get("/favicon.ico").has_value());
  }
}

// ---- reading an export ------------------------------------------------------

class ExportDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the random seed and the test name. It is removed first in case a
    // previous run left it behind.
    dir_ = std::filesystem::temp_directory_path() /
           ("pelnor-assets-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& rel, std::string_view content) {
    const auto p = dir_ / rel;
    // Creates the parent directories first, so nested relative paths can be written directly.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::filesystem::path dir_;
};

// Keys are slash-led paths relative to the directory, sorted, including dot-files, spaces and '@'.
// An empty directory adds no key.
TEST_F(ExportDir, KeysAreSlashPathsOfEveryFileHiddenOnesIncluded) {
  write("index.html", "a");
  write("_app/.routes.json", "{\"redirects\":[]}");
  write("assets/assets/home.0123.png", "p");
  write("assets/node_modules/x/back icon@2x.png", "q");
  write("+not-found.html", "n");
  std::filesystem::create_directories(dir_ / "empty-dir");
  auto files = pelnor::embed::read_asset_files(dir_);
  ASSERT_TRUE(files.has_value()) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/+not-found.html", "/_app/.routes.json", "/assets/assets/home.0123.png",
                                            "/assets/node_modules/x/back icon@2x.png", "/index.html"}));
  // After sorting, index 1 is "/_app/.routes.json".
  EXPECT_EQ((*files)[1].bytes, bytes_of("{\"redirects\":[]}"));
}

TEST_F(ExportDir, AMissingDirectoryIsAnError) {
  // dir_ itself exists; only its child "nope" is missing.
  EXPECT_FALSE(pelnor::embed::read_asset_files(dir_ / "nope").has_value());
}

// ---- script hashes ----------------------------------------------------------

TEST(ScriptHash, SourceFormOfTheSha256) {
  // SHA-256 of the empty text, a published test vector.
  EXPECT_EQ(pelnor::embed::csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 53 is 1 quote, 7 for "sha256-", 44 base64 characters for 32 bytes, and 1 closing quote.
  EXPECT_EQ(pelnor::embed::csp_sha256("globalThis.__EXPO_ROUTER_HYDRATE__=true;").size(), 53u);
}

// Each case gives HTML and the body of its first script without a src attribute, or none. Tag and
// attribute names match in any case, "data-src" is not src, "<scripts>" is not a script tag, and a
// script that is never closed gives none.
TEST(ScriptHash, FirstInlineScriptSkipsScriptsWithASource) {
  struct Case {
    const char* html;
    std::optional<std::string_view> body;
  };
  const Case cases[] = {
      {"<head><script type=\"module\">a=1;</script></head>", "a=1;"},
      {"<script src=\"/b.js\" defer></script><script>c()</script>", "c()"},
      {"<SCRIPT TYPE=module>x</SCRIPT>", "x"},
      {"<script data-src=\"y\">z</script>", "z"},
      {"<scripts>no</scripts><script>yes</script>", "yes"},
      {"<body><script defer src=/entry.js></script></body>", std::nullopt},
      {"<html></html>", std::nullopt},
      {"<script>never closed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(pelnor::embed::first_inline_script(c.html), c.body);
  }
}

}  // namespace
