// The text that answers one call of the page.
#pragma once

#include <string>

#include "app/command_reply.h"

namespace zyq::shell {

// {"ok":true,"value":...} or {"ok":false,"error":"..."}, as UTF-8 text:
// bytes that are not UTF-8 become U+FFFD.
std::string reply_envelope(const app::CommandReply& reply);

}  // namespace zyq::shell
