// Reading records from an already parsed JSON value (command arguments). The
// rules on structure are those of the text reader; failures carry no position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zyq::json {

class ValueReader {
 public:
  bool fail(std::string message);
  const std::string& error() const { return error_; }

  bool read_string(const nlohmann::json& value, std::string& out);
  bool read_bool(const nlohmann::json& value, bool& out);
  bool read_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view name, std::uint64_t& out);
  bool read_signed(const nlohmann::json& value, std::int64_t min, std::int64_t max, std::string_view name,
                   std::int64_t& out);
  bool read_double(const nlohmann::json& value, double& out);
  // Fails with the type error describing `value`.
  bool invalid_type(const nlohmann::json& value, std::string_view expected);

 private:
  std::string error_;
};

}  // namespace zyq::json
