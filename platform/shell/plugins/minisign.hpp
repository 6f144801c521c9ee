#pragma once
// Minisign signatures, as the update feed carries them: the public key and the signature are
// base64 texts of minisign's key and signature files.
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::shell::plugins::minisign {

// Verifies `data` against the signature file and the public-key file (both base64 texts):
// the key ids agree, the signature over the data ("Ed") or over its BLAKE2b-512 hash ("ED")
// holds, and so does the global signature over the signature and its trusted comment.
// The error says which part failed.
Result<void, std::string> verify(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64);

}  // namespace platform::shell::plugins::minisign
