// A private header of another package is not on this file's include path.
#include "lsn.hpp"
