/*
 * Checks the mapping between device addresses and ids in both directions, then the texts that each
 * direction must refuse.
 */
#include "platform/ble/address.hpp"

#include <gtest/gtest.h>

namespace platform::ble {
namespace {

TEST(BleAddress, IdsAndAddressesMapBothWays) {
  EXPECT_EQ(id_from_address("AA:BB:CC:0D:EE:F1"), "00000000-0000-0000-0000-aabbcc0deef1");
  // Lowercase addresses are accepted too, but the way back gives capitals.
  EXPECT_EQ(id_from_address("aa:bb:cc:0d:ee:f1"), "00000000-0000-0000-0000-aabbcc0deef1");
  EXPECT_EQ(address_from_id("00000000-0000-0000-0000-aabbcc0deef1"), "AA:BB:CC:0D:EE:F1");
  EXPECT_EQ(id_from_address("AA:BB:CC:0D:EE:F1")->size(), 36u);
}

TEST(BleAddress, MalformedTextsMapToNothing) {
  // One octet short, wrong separators, a digit that is not hex, and one octet too many.
  for (const char* a : {"", "AA:BB:CC:DD:EE", "AA-BB-CC-DD-EE-FF", "AA:BB:CC:DD:EE:FG", "AA:BB:CC:DD:EE:FF:00"})
    EXPECT_FALSE(id_from_address(a)) << a;
  for (const char* id : {"", "00000000-0000-0000-0000-AABBCC0DEEF1", "10000000-0000-0000-0000-aabbcc0deef1",
                         "00000000-0000-0000-0000-aabbcc0deef", "00000000-0000-0000-0000-aabbcc0deefg"})
    EXPECT_FALSE(address_from_id(id)) << id;
}

}  // namespace
}  // namespace platform::ble
