// The answer to one command call.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace zyq::app {

// Success carries the reply value as compact JSON text (text, so that the
// key order of records survives); failure carries the plain error text that
// the page's promise rejects with.
using CommandReply = std::expected<std::string, std::string>;

// Receives the one reply of a call. Always called on the main thread.
using ReplyFn = std::move_only_function<void(CommandReply)>;

}  // namespace zyq::app
