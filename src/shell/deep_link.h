// Turning zyqupdater links into the actions the page acts on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::shell {

inline constexpr std::string_view kUrlScheme = "zyqupdater";

// The action of one argument of a second launch: the text after
// "zyqupdater://" (case-sensitive), cut before the first "?", with every
// trailing "/" removed. Nothing when the argument is not such a link.
std::optional<std::string> launch_argument_action(std::string_view argument);

struct DeepLinkUrl {
  std::string action;  // the URL's host, empty when it has none
  std::string url;     // the URL as the parser writes it
};

// The payload of a "deep-link://new-url" event: a JSON array of URL texts.
// Nothing when the payload is not such an array or any URL does not parse,
// so that one bad entry silences the whole event.
std::optional<std::vector<DeepLinkUrl>> parse_deep_link_payload(std::string_view payload_json);

}  // namespace zyq::shell
