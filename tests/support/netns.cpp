#include "tests/support/netns.hpp"

#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace kv_test {

bool in_private_netns() {
  struct if_nameindex* names = if_nameindex();
  if (!names) return false;
  bool only_lo = true;
  for (struct if_nameindex* i = names; i->if_index != 0; ++i)
    if (std::string_view(i->if_name) != "lo") only_lo = false;
  if_freenameindex(names);
  return only_lo;
}

namespace {
// Whether `unshare -rn` works here at all (it needs user or network namespaces).
bool unshare_works() {
  const int status = std::system("unshare -rn true >/dev/null 2>&1");
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

void reexec_in_private_netns(int argc, char** argv) {
  if (in_private_netns() || !unshare_works()) return;
  std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-rn")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("unshare", args.data());
  // unshare is missing: the tests find themselves outside a namespace and skip.
}

bool ip(const std::string& args) {
  if (!in_private_netns()) return false;
  const std::string line = "ip " + args + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

}  // namespace kv_test
