/*
 * Checks how log positions are read from text, how two of them compare, and where a sync may
 * safely resume. The later functions build on the first: ordering depends on whether a text
 * parses, and the resume point depends on that ordering.
 */
#include <gtest/gtest.h>

#include "lsn.hpp"

namespace kavdron_sync_core::lsn {
namespace {

// Two hex halves of at most 32 bits make one number, the first shifted up by 32. Leading zeros, a
// plus sign and outer white space are accepted; inner white space and an empty half are refused.
TEST(LsnParse, AcceptedAndRefusedTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0/0", 0},
      {"2/1F", (2ull << 32) + 31},
      {"  2/1F\t\n", (2ull << 32) + 31},
      {"\u00a02/1F\u3000", (2ull << 32) + 31},  // Unicode white space
      {"2\u00a0/1F", std::nullopt},
      {"+1/+2", (1ull << 32) + 2},
      {"0000000001/00000002", (1ull << 32) + 2},
      {"FFFFFFFF/FFFFFFFF", UINT64_MAX},
      {"a/b", (10ull << 32) + 11},
      {"100000000/0", std::nullopt},
      {"0/100000000", std::nullopt},
      {"1/2/3", std::nullopt},
      {"-1/2", std::nullopt},
      {"/1", std::nullopt},
      {"1/", std::nullopt},
      {"12", std::nullopt},
      {"+/1", std::nullopt},
      {"1 /2", std::nullopt},
      {"1/0x2", std::nullopt},
      {"", std::nullopt},
      {"10000000000000000/0", std::nullopt},  // does not fit 64 bits
  };
  for (const auto& c : cases) {
    auto got = Lsn::parse(c.text);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->value, *c.value) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

// Texts that do not parse are equal to each other and below every position, even 0/0. The halves
// are hex, so 0/9 against 0/10 is 9 against 16.
TEST(LsnCmpStr, OrdersByNumberWithUnparsableFirst) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering want;
  };
  const Case cases[] = {
      {"0/FF", "1/0", std::strong_ordering::less},
      {"1/0", "0/FF", std::strong_ordering::greater},
      {"A/1", "a/01", std::strong_ordering::equal},
      {"junk", "0/0", std::strong_ordering::less},
      {"0/0", "junk", std::strong_ordering::greater},
      {"junk", "other junk", std::strong_ordering::equal},
      {"0/9", "0/10", std::strong_ordering::less},  // numbers, not texts
  };
  for (const auto& c : cases) EXPECT_EQ(cmp_str(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Unless the page is the last, the transaction at its end may go on in the next one, so the answer
// is the nearest entry from the end that orders before the final one. If there is none, the
// current point 0/10 stays. The entry is returned as its own text, which is how "x" can come out.
TEST(LsnSafeResumePoint, StopsAtTheLastCompleteTransaction) {
  struct Case {
    std::vector<std::string> lsns;
    bool last_page;
    const char* want;
  };
  const Case cases[] = {
      {{"0/20", "0/20", "0/30", "0/30"}, false, "0/20"},
      {{"0/20", "0/20", "0/30", "0/30"}, true, "0/30"},
      {{"0/30", "0/30"}, false, "0/10"},
      {{}, false, "0/10"},
      {{}, true, "0/10"},
      {{"x", "y"}, false, "0/10"},
      {{"0/20", "x", "0/30"}, false, "x"},  // an unparsable entry orders before "0/30"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_resume_point("0/10", c.lsns, c.last_page), c.want);
  }
}

}  // namespace
}  // namespace kavdron_sync_core::lsn
