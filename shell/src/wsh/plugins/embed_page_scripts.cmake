# Writes OUTPUT, a C++ file that holds the bytes of each file of SCRIPTS as
# an array (plus a terminating NUL) and answers page_scripts() and
# page_script_names() from them. NAMES gives the name of each script.
# Usage: cmake -DOUTPUT=... -DSCRIPTS=a.js;b.js -DNAMES=a;b -P embed_page_scripts.cmake
list(LENGTH SCRIPTS count)
list(LENGTH NAMES name_count)
if(NOT count EQUAL name_count)
  message(FATAL_ERROR "embed_page_scripts: ${count} scripts but ${name_count} names")
endif()

set(arrays "")
set(views "")
set(names "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET SCRIPTS ${i} file)
  list(GET NAMES ${i} name)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 16 bytes.
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${name}\nconst unsigned char script_${i}[] = {\n    ${bytes}0x00};\n\n")
  string(APPEND views "      std::string_view(reinterpret_cast<const char*>(script_${i}), ${size}),\n")
  string(APPEND names "    \"${name}\",\n")
endforeach()

set(content "// Made by embed_page_scripts.cmake from the page scripts; do not edit.
#include \"wsh/plugins/page_scripts.hpp\"

#include <array>

namespace wsh::plugins {

namespace {

${arrays}constexpr std::array<std::string_view, ${count}> kNames = {
${names}};

}  // namespace

std::span<const std::string_view> page_scripts() {
  static const std::array<std::string_view, ${count}> scripts = {
${views}  };
  return scripts;
}

std::span<const std::string_view> page_script_names() { return kNames; }

}  // namespace wsh::plugins
")

# Leave an unchanged file alone so nothing rebuilds needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
