// Addresses as they may appear in logs, diagnostic lines and error texts.
#pragma once

#include <string>
#include <string_view>

namespace zyq::net {

// The address without its user information: whatever its authority holds
// before an "@" (a user name, a password) is dropped, so
// "http://alice:s3cret@proxy:8080/x" reads "http://proxy:8080/x". An address
// without "://" is read as starting with its authority. Nothing else
// changes, so an address without user information comes back as it was.
std::string loggable_address(std::string_view address);

// A free text, such as an error message, with the user information of every
// address in it dropped; an address there is whatever follows a "://".
std::string loggable_text(std::string_view text);

}  // namespace zyq::net
