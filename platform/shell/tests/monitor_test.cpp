/*
 * Checks which JSON texts parse_monitors accepts as a monitor list, how it fills in absent fields,
 * and how it words a refusal.
 */
#include "platform/shell/monitor.hpp"

#include <gtest/gtest.h>

namespace {

using namespace platform::shell;

TEST(ParseMonitors, ReadsTheFakeMonitorList) {
  // A missing name and a null name both give nullopt, a missing scale gives 1.0, and a negative x
  // is valid for a monitor left of the origin.
  auto list = parse_monitors(R"([{"name":"A","width":1920,"height":1080,"x":0,"y":0,"scale":2},
                                 {"width":1280,"height":800,"x":-1280,"y":0,"scale":1},
                                 {"name":null,"width":1,"height":1,"x":0,"y":0}])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (Monitor{"A", {1920, 1080}, {0, 0}, 2.0}));
  EXPECT_EQ((*list)[1], (Monitor{std::nullopt, {1280, 800}, {-1280, 0}, 1.0}));
  EXPECT_EQ((*list)[2].name, std::nullopt);
  EXPECT_EQ((*list)[2].scale_factor, 1.0);
}

TEST(ParseMonitors, RefusesWhatIsNotAMonitorList) {
  for (const char* text : {R"({"width":1})", R"([{"height":1,"x":0,"y":0}])", R"([{"width":-1,"height":1,"x":0,"y":0}])",
                           "[1"})
    EXPECT_FALSE(parse_monitors(text)) << text;
  // Column 25 is the closing brace, where the object ends without its width.
  EXPECT_EQ(parse_monitors(R"([{"height":1,"x":0,"y":0}])").error(), "missing field `width` at line 1 column 25");
}

}  // namespace
