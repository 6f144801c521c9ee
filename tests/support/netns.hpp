#pragma once
// Network tests that need addresses other than 127.0.0.1 run in a network namespace
// of their own (`unshare -rn`), where only a loopback interface exists and nothing
// leaves the machine.
#include <string>

namespace kv_test {

// True when the only network interface is "lo".
bool in_private_netns();

// Called first in main(): re-executes the program under `unshare -rn` unless it is
// already in a private namespace. Returns only when it did not re-execute (already
// inside, or unshare could not be started).
void reexec_in_private_netns(int argc, char** argv);

// Runs an `ip` command line ("addr add 192.168.77.5/32 dev lo"); false when it fails.
// Refuses (false) outside a private namespace.
bool ip(const std::string& args);

}  // namespace kv_test
