#include "shell/reply_envelope.h"

#include "app/json_text.h"

namespace zyq::shell {

std::string reply_envelope(const app::CommandReply& reply) {
  if (reply) return "{\"ok\":true,\"value\":" + *reply + "}";
  return "{\"ok\":false,\"error\":" + app::json_string(reply.error()) + "}";
}

}  // namespace zyq::shell
