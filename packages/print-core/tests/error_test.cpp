/*
 * Fixes the texts that leave the library when printing fails: the code string, the sentence for
 * the user, the JSON form and the one-line display form. An error is built from a code and a
 * message and may then be given a detail, which is the one optional part. Expected sentences are
 * written out in full, so a change of wording has to be made here as well as in the catalogue.
 */
#include <gtest/gtest.h>

#include "kavdron_print_core/error.hpp"

namespace {

using kavdron_print_core::PrintError;
using kavdron_print_core::error::Code;
using kavdron_print_core::error::code_text;
using kavdron_print_core::error::err;
using kavdron_print_core::error::to_json;
namespace msg = kavdron_print_core::error::msg;

// Cases and expected texts are two arrays matched by index. The message column mostly calls the
// catalogue, while the expected array repeats the result literally, with the address or reason
// already filled in. Comparing a catalogue entry with itself would prove nothing.
TEST(PrintError, CatalogueCodesAndSentences) {
  struct Case {
    Code code;
    std::string text;
    std::string message;
  };
  // A new entry goes in at the same position here and in the expected array; a shift by one makes
  // the later cases fail against their neighbour's sentence.
  const Case cases[] = {
      {Code::paper_out, "paper_out", std::string(msg::paper_out)},
      {Code::cover_open, "cover_open", std::string(msg::cover_open)},
      {Code::printer_error, "printer_error", std::string(msg::printer_error)},
      {Code::interrupted, "interrupted", std::string(msg::interrupted)},
      {Code::net_unreachable, "net_unreachable", msg::net_unreachable("192.168.1.50:9100")},
      {Code::net_invalid_address, "net_invalid_address", msg::net_invalid_address("abc")},
      {Code::net_refused, "net_refused", msg::net_refused("10.0.0.7")},
      {Code::ble_unavailable, "ble_unavailable", msg::ble_unavailable()},
      {Code::ble_unsupported, "ble_unsupported", msg::ble_unsupported()},
      {Code::ble_not_found, "ble_not_found", std::string(msg::ble_not_found)},
      {Code::ble_permission, "ble_permission", std::string(msg::ble_permission)},
      {Code::ble_connect_failed, "ble_connect_failed", std::string(msg::ble_connect_failed)},
      {Code::ble_off, "ble_off", std::string(msg::ble_off)},
      {Code::usb_failed, "usb_failed", "The USB printer did not accept data."},
      {Code::invalid_document, "invalid_document", "The receipt could not be prepared (x)."},
      {Code::internal, "internal", std::string(msg::internal)},
  };
  const std::string expected[] = {
      "The printer is out of paper.",
      "The printer cover is open.",
      "The printer reports an error. Turn it off and on, then try again.",
      "Printing stopped partway. Check the printer before printing again.",
      "Can't reach the printer at 192.168.1.50:9100. Check it is on and connected to the same "
      "network as this device.",
      "\"abc\" is not a valid printer address. Enter it like 192.168.1.50.",
      "10.0.0.7 refused the connection. It may be busy with another till, or it is not a receipt "
      "printer.",
      "Bluetooth printing is not available on this device. Use a network (Wi-Fi or Ethernet) "
      "receipt printer instead.",
      "This printer does not support Bluetooth LE printing, so Kavdron can't use it. Use a network "
      "(Wi-Fi or Ethernet) receipt printer instead.",
      "The Bluetooth printer was not found. Make sure it is on, nearby and not connected to "
      "another phone or till.",
      "Kavdron is not allowed to use Bluetooth. Allow it in Settings, then try again.",
      "Could not connect to the Bluetooth printer. Turn it off and on, keep it close, and try "
      "again.",
      "Bluetooth is off. Turn it on and try again.",
      "The USB printer did not accept data.",
      "The receipt could not be prepared (x).",
      "Something went wrong while printing. Try again.",
  };
  // Keeps the loop below inside both arrays. It counts entries and does not look at the
  // enumeration, so a new code needs its case added by hand.
  static_assert(std::size(cases) == 16 && std::size(expected) == 16);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(code_text(cases[i].code), cases[i].text);
    const PrintError e = err(cases[i].code, cases[i].message);
    EXPECT_EQ(e.message, expected[i]);
    // A fresh error has no detail until with_detail is called.
    EXPECT_FALSE(e.detail.has_value());
  }
}

// Consumers can tell a missing detail from a blank one: the key is left out when nothing was set.
// The comparison is on dumped text, so the key order code, message, detail is fixed too.
TEST(PrintError, JsonHasDetailOnlyWhenSet) {
  const PrintError e = err(Code::paper_out, msg::paper_out);
  EXPECT_EQ(to_json(e).dump(), R"({"code":"paper_out","message":"The printer is out of paper."})");

  // The second call replaces the first detail and does not append to it. Both leave e as it was,
  // which lets it be reused below.
  const PrintError d = e.with_detail("first").with_detail("second");
  EXPECT_EQ(to_json(d).dump(),
            R"({"code":"paper_out","message":"The printer is out of paper.","detail":"second"})");
  // A detail that was set is written even when its text is empty.
  EXPECT_EQ(to_json(e.with_detail("")).dump(),
            R"({"code":"paper_out","message":"The printer is out of paper.","detail":""})");
}

TEST(PrintError, DetailFromOperatingSystemError) {
  const auto io = std::make_error_code(std::errc::connection_refused);
  // An error code can be passed directly and its message text becomes the detail. That text
  // differs between systems, so the check compares with io.message() and not with a literal.
  const PrintError e = err(Code::interrupted, msg::interrupted).with_detail(io);
  EXPECT_EQ(e.detail, io.message());
}

TEST(PrintError, InvalidDocumentCarriesTheReasonInItsMessage) {
  // The factory takes the bare reason and adds the surrounding sentence itself, so callers must
  // not pass a finished sentence.
  const PrintError e = PrintError::invalid_document("paper width 90mm");
  EXPECT_EQ(e.code, Code::invalid_document);
  EXPECT_EQ(e.message, "The receipt could not be prepared (paper width 90mm).");
  EXPECT_EQ(to_json(e).dump(),
            R"({"code":"invalid_document","message":"The receipt could not be prepared (paper width 90mm)."})");
}

// The code stands in brackets after the sentence, and a detail follows it after a colon inside the
// same brackets. Without a detail the colon goes too.
TEST(PrintError, DisplayText) {
  const PrintError e = err(Code::paper_out, msg::paper_out);
  EXPECT_EQ(e.display(), "The printer is out of paper. (paper_out)");
  EXPECT_EQ(e.with_detail("status 0x12").display(), "The printer is out of paper. (paper_out: status 0x12)");
}

}  // namespace
