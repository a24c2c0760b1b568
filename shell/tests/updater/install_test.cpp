// The install step on its own, with packages crafted by hand (the signature
// is checked before it): which links a package may hold, and which versions
// may replace the installed one. A refused package leaves the installed
// version whole and current.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "release_fixture.hpp"
#include "wsh/installation.hpp"
#include "wsh/plugins/update_install.hpp"

namespace pelnor::test {
namespace {

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "install-test.XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    work = pattern;
  }
  void TearDown() override {
    if (!work.empty()) fs::remove_all(work);
  }

  // A fresh installation under work whose current version is installed.
  wsh::Installation installation(const std::string& name, const std::string& installed) {
    const auto prefix = work / (name + "-" + std::to_string(++installations));
    make_installed_tree(prefix, installed, 2);
    return {.root = prefix / "lib/pelnor", .app = "pelnor", .running = installed};
  }

  // Installs a package of entries as version.
  wsh::Result<> install(const wsh::Installation& inst, std::vector<TarEntry> entries, const std::string& version) {
    const auto file = work / ("package-" + std::to_string(++packages) + ".tar.gz");
    write_tar_gz(file, entries);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return wsh::fail("cannot open " + file.string());
    auto done = wsh::plugins::install_package(inst, fd, *wsh::SemVer::parse(version));
    ::close(fd);
    return done;
  }

  // Every entry under versions/, with a file's content or a link's target.
  static std::map<std::string, std::string> tree(const wsh::Installation& inst) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(inst.versions())) {
      const auto path = fs::relative(e.path(), inst.versions()).string();
      if (e.is_symlink())
        out[path] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_directory())
        out[path] = "/";
      else {
        std::ifstream in(e.path(), std::ios::binary);
        out[path] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    return out;
  }

  static TarEntry exe(const std::string& version) {
    return {.path = "pelnor", .content = "#!/bin/sh\nprintf " + version + " > \"$1\"\n", .mode = 0755};
  }
  static TarEntry link(const std::string& path, const std::string& target) {
    return {.kind = TarEntry::Kind::Link, .path = path, .target = target};
  }

  fs::path work;
  int installations = 0, packages = 0;
};

std::string repeat(const std::string& part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// No link may climb: judged by its text, a ".." is unsound, as the components
// before it may be links themselves ("a -> ." turns "a/.." into the package's
// parent), even ones that come later in the archive.
TEST_F(InstallTest, LinksThatCouldClimbOutAreRefusedAndDownwardOnesInstall) {
  const TarEntry file{.path = "share/icons/app.png", .content = "png"};
  struct Case {
    std::string what;
    std::vector<TarEntry> links;
    bool refused;
  } cases[] = {
      {"chain through a link to the top, to /etc/passwd",
       {link("a", "."), link("pw", repeat("a/", 24) + repeat("../", 24) + "etc/passwd")},
       true},
      {"chain through a link to the top, to versions/", {link("a", "."), link("up", "a/..")}, true},
      {"chain through a link that comes later", {link("up", "a/.."), link("a", ".")}, true},
      {"chain through a link that climbs to the top",
       {link("share/icons/top", "../.."), link("up", "share/icons/top/..")},
       true},
      // Staying inside, yet refused: a ".." can only be judged against the
      // links around it, and the release tool makes none.
      {"up to a sibling directory", {link("share/top", "../pelnor")}, true},
      {"to a sibling file", {link("share/icons/app-link.png", "app.png")}, false},
      {"into a subdirectory", {link("icon.png", "share/icons/app.png")}, false},
      {"through a link to a directory", {link("s", "share"), link("icon.png", "s/icons/./app.png")}, false},
      {"to the top, and through it", {link("a", "."), link("b", "a/a/pelnor")}, false},
      {"to an entry that comes later", {link("early", "late"), {.path = "late", .content = "x"}}, false},
      {"dangling inside", {link("gone", "share/missing")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto inst = installation("prefix", "1.0.3");
    const auto before = tree(inst);
    std::vector<TarEntry> entries{exe("1.0.4"), {.kind = TarEntry::Kind::Dir, .path = "share/icons"}, file};
    entries.insert(entries.end(), c.links.begin(), c.links.end());
    const auto done = install(inst, entries, "1.0.4");
    if (c.refused) {
      if (done) {
        ADD_FAILURE() << "installed";
        continue;
      }
      EXPECT_NE(done.error().find("the update package holds a link that points outside it: "), std::string::npos)
          << done.error();
      EXPECT_FALSE(names_network(done.error())) << done.error();
      EXPECT_EQ(fs::read_symlink(inst.root / "current"), "versions/1.0.3");
      EXPECT_EQ(tree(inst), before);  // whole, and nothing of the package left
    } else {
      if (!done) {
        ADD_FAILURE() << done.error();
        continue;
      }
      EXPECT_EQ(fs::read_symlink(inst.root / "current"), "versions/1.0.4");
      for (const auto& l : c.links) {
        if (l.kind == TarEntry::Kind::Link) {
          EXPECT_EQ(fs::read_symlink(inst.versions() / "1.0.4" / l.path), l.target);
        }
      }
    }
  }
}

// Until the application restarts, or after a restart that failed, the
// running version is older than the installed one: a release between the
// two must not replace what is installed.
TEST_F(InstallTest, OnlyANewerVersionReplacesTheInstalledOne) {
  struct Case {
    std::string installed, offered;
    bool replaces;
  } cases[] = {
      {"1.0.5", "1.0.4", false},
      {"1.0.5", "1.0.5-rc.1", false},
      {"1.0.5+b1", "1.0.5+b2", false},  // two builds of one version
      {"nightly", "1.0.5", false},      // no telling whether it is older
      {"1.0.4", "1.0.5", true},
      {"1.0.5-rc.1", "1.0.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed + " <- " + c.offered);
    const auto inst = installation("prefix", c.installed);
    const auto before = tree(inst);
    const auto done = install(inst, {exe(c.offered)}, c.offered);
    if (c.replaces) {
      if (!done) {
        ADD_FAILURE() << done.error();
        continue;
      }
      EXPECT_EQ(fs::read_symlink(inst.root / "current"), "versions/" + c.offered);
      EXPECT_FALSE(fs::exists(inst.versions() / c.installed));
    } else {
      if (done) {
        ADD_FAILURE() << "replaced";
        continue;
      }
      EXPECT_NE(done.error().find(c.installed), std::string::npos) << done.error();
      EXPECT_FALSE(names_network(done.error())) << done.error();
      EXPECT_EQ(fs::read_symlink(inst.root / "current"), "versions/" + c.installed);
      EXPECT_EQ(tree(inst), before);
    }
  }
}

}  // namespace
}  // namespace pelnor::test
