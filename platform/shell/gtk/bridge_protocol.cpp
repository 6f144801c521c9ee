/*
 * Turns script-message text into routed calls, turns native results into script text, and holds
 * the JavaScript for the page's end of that exchange. bridge_script writes the secret from
 * new_secret into the page script; the page puts it at the head of each message, and parse_message
 * compares it before it looks at the other fields. Replies and events go back as calls to __reply
 * and __event on the same object, so those names and the field order must stay in step between the
 * C++ and the embedded script.
 */
#include "platform/shell/gtk/bridge_protocol.hpp"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/core/fatal.hpp"

namespace platform::shell::gtk {
namespace {

// Compares without an early exit so the time taken says nothing about the secret.
bool same_secret(std::string_view a, std::string_view b) {
  // The loop below indexes both views with one counter, so it needs equal lengths.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Splits off the text up to the next '\n'.
std::optional<std::string_view> field(std::string_view& rest) {
  // After a hit `rest` starts behind the newline, so "ab\ncd" yields "ab" and leaves "cd"; without
  // a newline it stays untouched.
  auto nl = rest.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  auto f = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return f;
}

// JSON text is valid script, except that U+2028 and U+2029 inside strings are line
// terminators for older engines; escaping them costs nothing.
std::string script_safe(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // In UTF-8 the two characters are E2 80 A8 and E2 80 A9. The bound on i + 2 stops a sequence
    // cut off at the end from being read past.
    if (json[i] == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
        (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

}  // namespace

// The views in the result point into the buffer behind `text`, which must stay alive while the
// message is used. What is left after four fields is taken whole as the JSON: newlines in it do no
// harm, and it is not parsed here.
std::optional<BridgeMessage> parse_message(std::string_view text, std::string_view secret) {
  auto s = field(text);
  if (!s || !same_secret(*s, secret)) return std::nullopt;
  auto kind = field(text);
  auto a = field(text);
  auto b = field(text);
  if (!kind || !a || !b) return std::nullopt;
  BridgeMessage m{};
  if (*kind == "i") {
    std::uint64_t id = 0;
    // from_chars stops at the first character that is no digit, so `end` must be the end of the
    // field: "12x" is refused, and so is a number too large for 64 bits.
    auto [end, ec] = std::from_chars(a->data(), a->data() + a->size(), id);
    if (ec != std::errc() || end != a->data() + a->size() || a->empty()) return std::nullopt;
    if (b->empty()) return std::nullopt;
    m.kind = BridgeMessage::Kind::Invoke;
    m.invoke = {id, *b, text};
    return m;
  }
  if (*kind == "e") {
    if (b->empty()) return std::nullopt;
    m.kind = BridgeMessage::Kind::Event;
    m.event = {a->empty() ? std::nullopt : std::optional<std::string_view>(*a), *b, text};
    return m;
  }
  return std::nullopt;
}

std::string new_secret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may hand over fewer bytes than asked or be interrupted by a signal, so each round
  // continues at `got`.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A guessable secret would open the bridge to any frame.
    if (n <= 0) platform::fatal("no randomness for the bridge secret");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High half first: 0xA7 becomes "a7". Hex holds neither a newline, which would split the
    // message field, nor a quote, which would end the script's string literal.
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool valid(const BridgeNames& names) {
  // The names are pasted unquoted into script text, so any other character could change what the
  // script means.
  auto identifier = [](std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
        return false;
    return true;
  };
  return identifier(names.object) && identifier(names.channel);
}

// The leading test makes the script do nothing on a page without the object. `json` is pasted in
// as an expression, so text that is not a JSON value would spoil the whole statement. For object
// "app" and id 7 a good reply of null reads window.app&&window.app.__reply(7,true,null);
std::string reply_script(const BridgeNames& names, std::uint64_t id, bool ok, std::string_view json) {
  const std::string& o = names.object;
  return "window." + o + "&&window." + o + ".__reply(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + script_safe(json) + ");";
}

std::string event_script(const BridgeNames& names, std::string_view event, std::string_view payload_json) {
  // A name that is not valid UTF-8 (a page can send one) is repaired, not thrown over.
  std::string name = nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string& o = names.object;
  return "window." + o + "&&window." + o + ".__event(" + name +
         "," + script_safe(payload_json) + ");";
}

// The page script stores each call's promise functions under its number before posting; __reply
// takes them out again, so a second reply with that number is ignored. Its `plain` check refuses
// newlines in names because they would shift the fields that parse_message splits.
std::string bridge_script(const BridgeNames& names, std::string_view secret) {
  std::string script = R"JS((function () {
  "use strict";
  if (window.@OBJECT@ || !window.webkit || !window.webkit.messageHandlers) return;
  const channel = window.webkit.messageHandlers.@CHANNEL@;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const secret = "@SECRET@";
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  function plain(text, what) {
    if (typeof text !== "string" || text.length === 0 || text.indexOf("\n") !== -1) {
      throw new TypeError("invalid " + what);
    }
    return text;
  }
  function json(value) {
    const text = JSON.stringify(value === undefined ? null : value);
    return text === undefined ? "null" : text;
  }

  const api = {
    invoke(cmd, args) {
      return new Promise(function (resolve, reject) {
        const name = plain(cmd, "command");
        const text = JSON.stringify(args === undefined ? {} : args);
        const id = nextCall++;
        pending.set(id, { resolve: resolve, reject: reject });
        post(secret + "\ni\n" + id + "\n" + name + "\n" + (text === undefined ? "{}" : text));
      });
    },
    listen(event, handler) {
      plain(event, "event");
      if (typeof handler !== "function") throw new TypeError("handler must be a function");
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        const set = listeners.get(event);
        if (set) set.delete(id);
      };
    },
    emit(event, payload) {
      post(secret + "\ne\n\n" + plain(event, "event") + "\n" + json(payload));
      return Promise.resolve();
    },
    emitTo(label, event, payload) {
      post(secret + "\ne\n" + plain(label, "window label") + "\n" + plain(event, "event") + "\n" + json(payload));
      return Promise.resolve();
    },
  };
  Object.defineProperty(api, "__reply", {
    value: function (id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      (ok ? call.resolve : call.reject)(value);
    },
  });
  Object.defineProperty(api, "__event", {
    value: function (event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of Array.from(set.values())) {
        try { handler({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
      }
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, "@OBJECT@", { value: api, enumerable: false, configurable: false, writable: false });
})();
)JS";
  // The search resumes behind the inserted value, so a value that contained its own marker would
  // not loop forever. Names that pass `valid` hold no '@', so an earlier fill cannot create a
  // marker for a later one.
  auto fill = [&script](std::string_view marker, std::string_view value) {
    for (auto at = script.find(marker); at != std::string::npos; at = script.find(marker, at + value.size()))
      script.replace(at, marker.size(), value);
  };
  fill("@OBJECT@", names.object);
  fill("@CHANNEL@", names.channel);
  fill("@SECRET@", secret);
  return script;
}

}  // namespace platform::shell::gtk
