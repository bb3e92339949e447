// Why a request produced no response.
#pragma once

#include <string>

namespace zyq::net {

struct HttpError {
  enum class Kind {
    // The total limit or the connection limit ran out.
    Timeout,
    // The host could not be resolved or the connection was not accepted.
    Connect,
    // The address, or a redirect, names a scheme other than http or https.
    UnsupportedScheme,
    // The address is malformed, or a header or method would break the request.
    InvalidRequest,
    // The body is larger than the client keeps.
    TooLarge,
    // The caller's chunk callback asked to stop.
    Cancelled,
    Other,
  };

  Kind kind = Kind::Other;
  // Human text, shown to the user after a prefix of the caller's.
  std::string message;
};

}  // namespace zyq::net
