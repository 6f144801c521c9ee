#include "platform/shell/plugins/deep_links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::shell::plugins::DeepLinks;

// Each launch's arguments in turn, and the current link after it.
TEST(DeepLinks, ALaunchWithALinkOfTheSchemeMakesItCurrentAndOthersLeaveIt) {
  struct Step {
    std::vector<std::string> args;
    std::optional<std::string> current;
  };
  const std::vector<Step> steps = {
      {{"/usr/bin/kavdron-pos"}, std::nullopt},
      {{"/usr/bin/kavdron-pos", "pos://open?x=1"}, "pos://open?x=1"},
      {{"/usr/bin/kavdron-pos", "--verbose"}, "pos://open?x=1"},
      {{"/usr/bin/kavdron-pos", "https://shop.example/"}, "pos://open?x=1"},
      {{"/usr/bin/kavdron-pos", "posx://open"}, "pos://open?x=1"},  // another scheme that begins alike
      {{"/usr/bin/kavdron-pos", "pos"}, "pos://open?x=1"},
      {{"/usr/bin/kavdron-pos", "pos://a", "pos://b"}, "pos://b"},  // the last link of the launch
  };
  DeepLinks links({"pos"});
  for (const auto& step : steps) {
    links.take(step.args);
    EXPECT_EQ(links.current(), step.current) << step.args.back();
  }
}

}  // namespace
