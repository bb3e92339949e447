#include "shell/page_origin.h"

namespace zyq::shell {

bool is_page_origin_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace zyq::shell
