/*
 * Wraps text as one compact JSON string literal, with non-ASCII characters left unescaped.
 */
#include "app/json_text.h"

#include <nlohmann/json.hpp>

namespace zyq::app {

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zyq::app
