#pragma once
#include <string_view>

namespace platform::http {

// The standard reason phrase of a status code ("Not Found" for 404); "" when the code has none.
std::string_view reason_phrase(int status);

}  // namespace platform::http
