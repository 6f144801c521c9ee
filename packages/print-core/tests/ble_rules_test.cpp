/*
 * Checks the pure rules that choose where print data is written: how UUIDs are normalised and
 * which candidate characteristic wins. The tables pass short UUIDs in mixed case and expect full
 * lowercase ones, so they also show that pick normalises its input.
 */
#include "kavdron_print_core/ble_rules.hpp"

#include <gtest/gtest.h>

namespace kavdron_print_core::ble_rules {
namespace {

constexpr const char* k2af1 = "00002af1-0000-1000-8000-00805f9b34fb";

// Four or eight hex digits are trimmed, lowercased and expanded with the Bluetooth base UUID. Text
// of another length, such as "AbC", is only lowercased.
TEST(BleRules, FullUuid) {
  for (const char* in : {"2AF1", " 2af1 ", "00002AF1", "\t2af1\n"}) EXPECT_EQ(full_uuid(in), k2af1) << in;
  EXPECT_EQ(full_uuid("49535343-FE7D-4AE5-8FA9-9FAFD205E455"), "49535343-fe7d-4ae5-8fa9-9fafd205e455");
  EXPECT_EQ(full_uuid("AbC"), "abc");
  EXPECT_EQ(full_uuid(""), "");
}

BleCandidate cand(std::string service, std::string characteristic, bool write, bool without) {
  return {std::move(service), std::move(characteristic), write, without};
}

// Known service pairs win by rank, not by position: ffe0 is chosen although fff0 is listed first.
// One refused service rules out the whole printer, even beside a usable ff00. Without a known pair
// the first writable candidate is taken, passing over skipped services such as 180a.
TEST(BleRules, Pick) {
  const std::string ff00 = full_uuid("ff00"), ff02 = full_uuid("ff02");
  struct Case {
    const char* name;
    std::vector<BleCandidate> candidates;
    // The last field of BleChannel is true for writes with response, which is preferred when both
    // kinds are offered.
    std::optional<BleChannel> want;
  };
  const Case cases[] = {
      {"18f0/2af1 without response",
       {cand("18f0", "2AF1", false, true)},
       BleChannel{full_uuid("18f0"), k2af1, false}},
      {"both kinds of write give with response",
       {cand("18f0", "2af1", true, true)},
       BleChannel{full_uuid("18f0"), k2af1, true}},
      {"ffe0 before fff0",
       {cand("fff0", "fff2", true, false), cand("ffe0", "ffe1", false, true)},
       BleChannel{full_uuid("ffe0"), full_uuid("ffe1"), false}},
      {"a non-writable 18f0 gives way to ff00",
       {cand("18f0", "2af1", false, false), cand("ff00", "ff02", true, false)},
       BleChannel{ff00, ff02, true}},
      {"ae30 refuses the printer", {cand("ff00", "ff02", true, true), cand("AE30", "ae01", true, true)}, std::nullopt},
      {"af30 refuses the printer", {cand("af30", "af01", true, true)}, std::nullopt},
      {"only device information and battery",
       {cand("180a", "2a29", true, true), cand("0000180F-0000-1000-8000-00805F9B34FB", "2a19", true, true)},
       std::nullopt},
      {"unknown services: the first in order",
       {cand("180a", "1111", true, false), cand("abcd", "2222", false, true), cand("dcba", "3333", true, false)},
       BleChannel{full_uuid("abcd"), full_uuid("2222"), false}},
      {"skipped update service", {cand("00001530-1212-EFDE-1523-785FEABCD123", "1531", true, true)}, std::nullopt},
      {"nothing writable", {cand("abcd", "2222", false, false)}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.candidates), c.want) << c.name;
}

TEST(BleRules, OnlyTheFirstCandidateOfAPairCounts) {
  // The second ff00/ff02 is writable, but the pair's first candidate is not: the fallback
  // then takes the first writable one outside the skipped services.
  std::vector<BleCandidate> c{cand("ff00", "ff02", false, false), cand("ff00", "ff02", true, false)};
  EXPECT_EQ(pick(c), (BleChannel{full_uuid("ff00"), full_uuid("ff02"), true}));
  std::vector<BleCandidate> d{cand("ff00", "ff02", false, false), cand("ffe0", "ffe1", false, true),
                              cand("ff00", "ff02", true, false)};
  // The unwritable first ff00/ff02 rules that pair out, so the lower-ranked ffe0 pair wins before
  // the fallback is reached.
  EXPECT_EQ(pick(d), (BleChannel{full_uuid("ffe0"), full_uuid("ffe1"), false}));
}

}  // namespace
}  // namespace kavdron_print_core::ble_rules
