#pragma once
// The content security policy of the embedded pages, before the per-page extension (build-time
// script hashes and nonces) that the shell adds when it serves a page.
#include <string>

namespace app_lib::config {

std::string content_security_policy();

}  // namespace app_lib::config
