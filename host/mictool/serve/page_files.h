// The page's files, built into the program so that the page works on a station without internet
// and without anything installed beside mictool.
#pragma once

#include <span>
#include <string_view>

namespace mictool::serve {

struct PageFile {
    std::string_view path; // as requested: "/", "/app.js", ...
    std::string_view type; // Content-Type
    std::string_view body;
};

// Every file of the page (generated at build time from page/ and the chart library).
std::span<const PageFile> page_files();

} // namespace mictool::serve
