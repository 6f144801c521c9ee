#pragma once
// Turning response bodies into text and JSON, with the client's error texts.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/http/error.hpp"

namespace platform::http {

// The body as exactly one JSON value (white space around it allowed); an
// empty or malformed body, or one nested more than 128 levels deep, gives an
// Error of kind Decode.
Result<nlohmann::json, Error> json_body(std::string_view body);

// The Decode error for a body that does not have the expected shape.
Error decode_error(std::string_view detail);

}  // namespace platform::http
