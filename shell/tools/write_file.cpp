#include "write_file.hpp"

#include <fstream>
#include <system_error>

namespace pelnor::embed {

wsh::Result<> write_file(const std::filesystem::path& path, std::string_view text) {
  auto tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return wsh::fail("cannot create " + tmp.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return wsh::fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return wsh::fail("cannot rename " + tmp.string() + ": " + ec.message());
  return {};
}

}  // namespace pelnor::embed
