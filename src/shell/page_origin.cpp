/*
 * Tells whether a URI lies on the page's own origin.
 */
#include "shell/page_origin.h"

#include "net/address_prefix.h"

namespace zyq::shell {

bool is_page_origin_uri(std::string_view uri) { return net::is_under_address(uri, kPageOrigin); }

}  // namespace zyq::shell
