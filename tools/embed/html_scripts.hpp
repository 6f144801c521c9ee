#pragma once
// Finds the inline scripts of an HTML page and their content-security-policy hashes.
#include <string>
#include <string_view>
#include <vector>

namespace tools::embed {

// The text of every <script> element without a src attribute, in document order, with line
// breaks normalised the way an HTML parser does (CRLF and CR become LF) so the hash matches
// what the browser computes.
std::vector<std::string> inline_scripts(std::string_view html);

// "'sha256-<base64>'" of the text.
std::string csp_hash(std::string_view script);

}  // namespace tools::embed
