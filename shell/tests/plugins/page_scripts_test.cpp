// The embedded page scripts are the .js files, byte for byte, in their order,
// each followed by a NUL byte.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "wsh/plugins/page_scripts.hpp"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the file in binary, so the bytes compare exactly with no newline translation.
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PageScripts, AreTheScriptFilesInOrder) {
  const std::filesystem::path dir = PAGE_SCRIPTS_DIR;
  const std::vector<std::pair<std::string, std::filesystem::path>> expected = {
      {"page-api", dir / "page-api.js"},          {"autostart", dir / "plugins/autostart.js"},
      {"dialog", dir / "plugins/dialog.js"},      {"fs", dir / "plugins/fs.js"},
      {"notification", dir / "plugins/notification.js"}, {"process", dir / "plugins/process.js"},
      {"updater", dir / "plugins/updater.js"},
  };
  const auto scripts = wsh::plugins::page_scripts();
  const auto names = wsh::plugins::page_script_names();
  ASSERT_EQ(scripts.size(), expected.size());
  ASSERT_EQ(names.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(names[i], expected[i].first);
    const std::string file = read_file(expected[i].second);
    // An empty read means the path was wrong; failing here keeps an empty script from matching an
    // empty file.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(scripts[i], file);
    // The byte just past each script's end must be the NUL that follows it in the embedded data.
    EXPECT_EQ(scripts[i].data()[scripts[i].size()], '\0');
  }
}

}  // namespace
