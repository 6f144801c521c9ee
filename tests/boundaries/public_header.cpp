// Another package's public header is reachable through its include/ folder.
#include "kavdron_sync_core/schema.hpp"
