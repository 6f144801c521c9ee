/*
 * Turns JSON values into the compact text JsonText holds, all through one writer so that replies
 * and payloads are formatted alike.
 */
#include "platform/shell/json_text.hpp"

#include "platform/json/writer.hpp"

namespace platform::shell {

JsonText::JsonText(const nlohmann::json& v) : text_(json::dump_compact(v)) {}
JsonText::JsonText(const nlohmann::ordered_json& v) : text_(json::dump_compact(v)) {}

JsonText JsonText::string(std::string_view s) { return raw(json::dump_compact(nlohmann::json(std::string(s)))); }

}  // namespace platform::shell
