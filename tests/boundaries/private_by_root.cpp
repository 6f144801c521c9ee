// Nor is it reachable by its path from the repository root.
#include "packages/sync-core/src/lsn.hpp"
