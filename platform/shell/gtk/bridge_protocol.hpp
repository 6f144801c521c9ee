#pragma once
// The page side of the bridge and its wire format, independent of GTK.
//
// Page -> native, one script message per call, fields separated by '\n' so the UI thread
// routes on the leading fields without reading the argument text:
//   <secret> "\n" "i" "\n" <call id> "\n" <command> "\n" <argument JSON>
//   <secret> "\n" "e" "\n" <target label, empty for every window> "\n" <event> "\n" <payload JSON>
// The secret is known only to the user script of that web view, which runs in the top frame of
// the application's own pages; a message without it (from an iframe, a remote page, or any other
// script) is dropped.
//
// Native -> page: script calls of the bridge object's reply and event entry points.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::shell::gtk {

// The application's names for the bridge: the page's object (window.<object>) and the script
// message handler (window.webkit.messageHandlers.<channel>). Both are JavaScript identifiers.
struct BridgeNames {
  std::string object;
  std::string channel;
};
// Whether both names are non-empty JavaScript identifiers (ASCII letters, digits, _ and $).
bool valid(const BridgeNames& names);

struct InvokeMessage {
  std::uint64_t id;
  std::string_view command;
  std::string_view args;
};
struct EventMessage {
  std::optional<std::string_view> target;
  std::string_view event;
  std::string_view payload;
};
struct BridgeMessage {
  enum class Kind { Invoke, Event } kind;
  InvokeMessage invoke;
  EventMessage event;
};

// None when the secret does not match or the message is malformed.
std::optional<BridgeMessage> parse_message(std::string_view text, std::string_view secret);

// A fresh secret for one web view: 32 random bytes, hex.
std::string new_secret();

// The user script that defines window.<object> for a web view holding `secret`.
std::string bridge_script(const BridgeNames& names, std::string_view secret);

// Script texts that hand a reply or an event to the page. `json` must be one JSON value.
std::string reply_script(const BridgeNames& names, std::uint64_t id, bool ok, std::string_view json);
std::string event_script(const BridgeNames& names, std::string_view event, std::string_view payload_json);

}  // namespace platform::shell::gtk
