#pragma once
// Base64 text of image bytes, the form an image block of a print document carries.
#include <string>
#include <string_view>

namespace kavdron_print_core {

// Standard alphabet, "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);

}  // namespace kavdron_print_core
