#include "shell/reply_envelope.h"

#include "json/writer.h"

namespace zyq::shell {

std::string reply_envelope(const app::CommandReply& reply) {
  json::Writer out(json::Layout::compact);
  out.open('{');
  out.item(true);
  out.key("ok");
  out.boolean(reply.has_value());
  out.item(false);
  if (reply) {
    out.key("value");
    out.raw(*reply);
  } else {
    out.key("error");
    out.raw(json::quoted_text(reply.error()));
  }
  out.close('}', false);
  return out.take();
}

}  // namespace zyq::shell
