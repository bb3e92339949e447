#include "shell/reply_envelope.h"

#include "json/writer.h"
#include "text/utf8.h"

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
  // The page receives the envelope as a text argument, which must be UTF-8;
  // a value may hold stray bytes of a name read from disk.
  std::string text = out.take();
  if (!text::is_valid_utf8(text)) return text::lossy_utf8(text);
  return text;
}

}  // namespace zyq::shell
