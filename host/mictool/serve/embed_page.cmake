# Writes a C++ source that holds the page's files (cmake -P, at build time): PAGE_DIR, CHART_JS
# and OUT are given with -D. Bytes are written as numbers, so any file content is safe. Every file
# is UTF-8 text.
set(files
    "/|index.html|text/html"
    "/style.css|style.css|text/css"
    "/app.js|app.js|text/javascript"
    "/access.js|access.js|text/javascript"
    "/station|station.html|text/html"
    "/station.js|station.js|text/javascript"
    "/station.css|station.css|text/css"
    "/line|line.html|text/html"
    "/line.css|line.css|text/css"
    "/line.js|line.js|text/javascript"
    "/chart.min.js|${CHART_JS}|text/javascript")

set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS files)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 url)
    list(GET parts 1 file)
    list(GET parts 2 type)
    if(NOT IS_ABSOLUTE "${file}")
        set(file "${PAGE_DIR}/${file}")
    endif()
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char file${index}[] = {${bytes}};\n")
    string(APPEND table "    {\"${url}\", \"${type}; charset=utf-8\", {reinterpret_cast<const char*>(file${index}), ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated from the page's files by embed_page.cmake; do not edit.
#include \"page_files.h\"

#include <array>

namespace mictool::serve {
namespace {
${arrays}
const std::array<PageFile, ${index}> files{{
${table}}};
} // namespace

std::span<const PageFile> page_files() {
    return files;
}

} // namespace mictool::serve
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
