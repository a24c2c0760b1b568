// The C++ source of the embedded asset table: constant data and the
// perfect-hash look-up, defining pelnor::ctx::embedded_assets().
#pragma once

#include <string>
#include <string_view>

#include "asset_pack.hpp"

namespace pelnor::embed {

// Same table and hash in, same text out.
std::string table_source(const PackedTable& table, std::string_view global_script_hash);

}  // namespace pelnor::embed
