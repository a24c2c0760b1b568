// embed_assets DIST OUT.cpp [DEPFILE]
// Compresses every file of the pages' static export into a constant asset
// table with a perfect-hash look-up; DEPFILE names every file read, so the
// table is remade when any of them changes.
#include <cstdio>
#include <string>
#include <string_view>

#include "asset_files.hpp"
#include "asset_pack.hpp"
#include "script_hash.hpp"
#include "table_source.hpp"
#include "write_file.hpp"

namespace {

// A path as a make-style dependency: spaces, '#' and '$' escaped.
std::string dep_path(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

int run(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: embed_assets DIST OUT.cpp [DEPFILE]\n");
    return 2;
  }
  const std::filesystem::path dist = argv[1], out = argv[2];
  auto files = pelnor::embed::read_asset_files(dist);
  if (!files) {
    std::fprintf(stderr, "embed_assets: %s\n", files.error().c_str());
    return 1;
  }

  // The one global hash stands for the pages' inline script (the one that
  // sets the hydration flag), taken from the launcher page.
  std::string_view inline_script;
  bool found = false;
  for (const auto& f : *files) {
    if (f.key != "/index.html") continue;
    const std::string_view html(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    if (auto s = pelnor::embed::first_inline_script(html)) {
      inline_script = *s;
      found = true;
    }
  }
  if (!found) std::fprintf(stderr, "embed_assets: warning: no inline script in /index.html; hashing an empty one\n");
  const std::string script_hash = pelnor::embed::csp_sha256(inline_script);

  std::string deps = dep_path(out.string()) + ":";
  for (const auto& f : *files) deps += " \\\n  " + dep_path(f.path.string());
  deps += "\n";

  auto table = pelnor::embed::pack_assets(std::move(*files));
  if (!table) {
    std::fprintf(stderr, "embed_assets: %s\n", table.error().c_str());
    return 1;
  }
  if (auto w = pelnor::embed::write_file(out, pelnor::embed::table_source(*table, script_hash)); !w) {
    std::fprintf(stderr, "embed_assets: %s\n", w.error().c_str());
    return 1;
  }
  if (argc == 4) {
    if (auto w = pelnor::embed::write_file(argv[3], deps); !w) {
      std::fprintf(stderr, "embed_assets: %s\n", w.error().c_str());
      return 1;
    }
  }
  std::size_t stored = 0, original = 0;
  for (const auto& v : table->values) stored += v.size();
  for (const auto& e : table->entries) original += e.original_size;
  std::printf("embed_assets: %zu files, %zu bytes, %zu stored compressed in %zu values\n", table->entries.size(),
              original, stored, table->values.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
