#pragma once
#include <string>
#include <string_view>

namespace platform::http {

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, so the text
// is one inert query value whatever it holds.
std::string percent_encode(std::string_view text);

}  // namespace platform::http
