#pragma once
#include <string_view>

namespace tools::embed {

// The MIME type the web view is told for a file, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace tools::embed
