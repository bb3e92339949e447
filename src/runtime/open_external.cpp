/*
 * Checks a web address and hands it to the desktop. open_external always goes through
 * checked_external_url first, so only trimmed http(s) addresses reach the platform opener.
 */
#include "runtime/open_external.h"

#include "net/address_prefix.h"
#include "platform/open_uri.h"
#include "runtime/runtime_text.h"

namespace zyq::runtime {

Result<std::string> checked_external_url(std::string_view url) {
  std::string trimmed = trimmed_text(url);
  if (!net::starts_with_http_scheme(trimmed)) {
    return std::unexpected(UpdaterError::other("仅允许打开 http(s) 链接"));
  }
  return trimmed;
}

Result<void> open_external(std::string_view url) {
  auto checked = checked_external_url(url);
  if (!checked) return std::unexpected(checked.error());
  if (auto opened = platform::open_uri_in_default_app(*checked); !opened) {
    return std::unexpected(UpdaterError::other("打开链接失败: " + opened.error()));
  }
  return {};
}

}  // namespace zyq::runtime
