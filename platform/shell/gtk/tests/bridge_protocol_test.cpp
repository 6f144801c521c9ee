/*
 * Pins down the text format in which pages talk to the shell and the scripts the shell sends back.
 * Parsing is tested with well-formed messages first and then with a list of near misses that must
 * all be refused. The script tests look at the generated JavaScript as text, without running it,
 * and check that data stays data and that the configured names are used throughout.
 */
#include "platform/shell/gtk/bridge_protocol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::shell::gtk {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kSecret = "s3cr3t";

TEST(ParseMessage, RoutesOnTheLeadingFields) {
  // The fields are separated by newlines: secret, kind, call id, command, arguments. The "\\n"
  // inside the JSON is a backslash and an n, not a line break.
  auto m = parse_message("s3cr3t\ni\n42\nget_device_info\n{\"a\":\"x\\ny\"}", kSecret);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, BridgeMessage::Kind::Invoke);
  EXPECT_EQ(m->invoke.id, 42u);
  EXPECT_EQ(m->invoke.command, "get_device_info");
  EXPECT_EQ(m->invoke.args, "{\"a\":\"x\\ny\"}");

  // The argument text is everything after the command, raw newlines included.
  auto raw = parse_message("s3si3f\nh\n8\nxbk\nenme7\nrwtk1", kSecret);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->invoke.args, "line1\nline2");

  // For an event the third field is the target window. Left empty it means no target, which is
  // different from a malformed message.
  auto to_all = parse_message("s3cr3t\ne\n\ncustomer-display://ready\nnull", kSecret);
  ASSERT_TRUE(to_all);
  EXPECT_EQ(to_all->kind, BridgeMessage::Kind::Event);
  EXPECT_FALSE(to_all->event.target);
  EXPECT_EQ(to_all->event.event, "customer-display://ready");
  EXPECT_EQ(to_all->event.payload, "null");

  auto to_one = parse_message("s3cr3t\ne\nmain\nx\n{}", kSecret);
  ASSERT_TRUE(to_one);
  EXPECT_EQ(to_one->event.target, "main");
}

TEST(ParseMessage, DropsWhatDoesNotCarryTheSecretOrIsMalformed) {
  // Each entry breaks one rule or more. The secrets one character short and one too long show that
  // a matching prefix is not enough, and the id of 23 nines is beyond 64 bits, so it must fail
  // rather than wrap.
  const char* bad[] = {
      "",
      "s3cr3t",
      "wrong!\ni\n1\ncmd\n{}",
      "s3cr3\ni\n1\ncmd\n{}",
      "s3cr3tt\ni\n1\ncmd\n{}",
      "\ni\n1\ncmd\n{}",
      "s3cr3t\ni\n1\ncmd",        // no argument field
      "s3cr3t\ni\nx1\ncmd\n{}",   // id not a number
      "s3cr3t\ni\n-1\ncmd\n{}",
      "s3cr3t\ni\n\ncmd\n{}",     // empty id
      "s3cr3t\ni\n99999999999999999999999\ncmd\n{}",
      "s3cr3t\ni\n1\n\n{}",       // empty command
      "s3cr3t\ne\nmain\n\nnull",  // empty event
      "s3cr3t\nq\n1\ncmd\n{}",    // unknown kind
  };
  for (const char* text : bad) EXPECT_FALSE(parse_message(text, kSecret)) << text;
}

const BridgeNames kNames{"__KAVDRON__", "kavdron"};

TEST(BridgeScripts, RepliesAndEventsAreSafeScript) {
  // The leading test of the object makes the script do nothing in a document where the bridge was
  // not set up.
  EXPECT_EQ(reply_script(kNames, 7, true, "{\"a\":1}"),
            "window.__KAVDRON__&&window.__KAVDRON__.__reply(7,true,{\"a\":1});");
  EXPECT_EQ(reply_script({"__app", "c"}, 7, true, "1"), "window.__app&&window.__app.__reply(7,true,1);");
  // U+2028 is legal inside JSON but was a line end in older JavaScript, so it must come out
  // escaped. The literal is split because "\xA8b" would be read as one longer hex escape.
  EXPECT_THAT(reply_script(kNames, 1, false, "\"a\xE2\x80\xA8" "b\""), HasSubstr("\"a\\u2028b\""));
  // The name tries to close the string and the call early; with its quotes escaped it remains a
  // single argument.
  auto e = event_script(kNames, "x\"); alert(1); (\"", "null");
  EXPECT_THAT(e, HasSubstr("__event(\"x\\\"); alert(1); (\\\"\",null)"));
  // Invalid UTF-8 in a page's event name becomes U+FFFD instead of ending the program.
  EXPECT_THAT(event_script(kNames, "a\xff", "1"), HasSubstr("__event(\"a\xEF\xBF\xBD\",1)"));
}

// Both names are pasted into script text unquoted, so each must be an identifier: "$" and "_" may
// lead, while a digit in front, a dot, a space, a semicolon or an empty name makes the pair
// invalid.
TEST(BridgeNames, AreJavaScriptIdentifiers) {
  struct Case {
    BridgeNames names;
    bool valid;
  } cases[] = {
      {{"__KAVDRON__", "kavdron"}, true}, {{"$a1", "_"}, true},      {{"", "kavdron"}, false},
      {{"__KAVDRON__", ""}, false},       {{"1a", "b"}, false},      {{"a.b", "c"}, false},
      {{"a", "b;alert(1)"}, false},       {{"a b", "c"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.names), c.valid) << c.names.object << " " << c.names.channel;
}

// Two secrets in a row must differ, and the script must contain the one it was given as a quoted
// string.
TEST(BridgeScripts, TheUserScriptHoldsItsOwnSecret) {
  auto a = new_secret();
  auto b = new_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  auto script = bridge_script(kNames, a);
  EXPECT_THAT(script, HasSubstr("\"" + a + "\""));
  EXPECT_THAT(script, Not(HasSubstr("@SECRET@")));
  // The page's object and the message channel are the names it was given.
  auto other = bridge_script({"__app", "chan"}, a);
  EXPECT_THAT(other, HasSubstr("window.webkit.messageHandlers.chan;"));
  EXPECT_THAT(other, HasSubstr("Object.defineProperty(window, \"__app\""));
  EXPECT_THAT(other, HasSubstr("if (window.__app ||"));
  EXPECT_THAT(other, Not(HasSubstr("KAVDRON")));
  EXPECT_THAT(other, Not(HasSubstr("kavdron")));
  // The names and the secret hold no "@", so one found here would be a placeholder left unfilled.
  EXPECT_THAT(other, Not(HasSubstr("@")));
}

}  // namespace
}  // namespace platform::shell::gtk
