/*
 * Checks the type and range of values in an already parsed JSON document and copies them into
 * plain C++ variables. Each read method writes its out parameter and returns true on success. On
 * failure it leaves the out parameter as it was, stores the message through fail() and returns
 * false. Callers can therefore chain reads with && and fetch error() afterwards, which holds the
 * message of the last failure.
 */
#include "json/value_reader.h"

#include "json/messages.h"

namespace zyq::json {

bool ValueReader::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool ValueReader::invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fail(json::invalid_type(describe_value(value), expected));
}

bool ValueReader::read_string(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, kExpectString);
  out = value.get_ref<const std::string&>();
  return true;
}

bool ValueReader::read_bool(const nlohmann::json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, kExpectBool);
  out = value.get<bool>();
  return true;
}

bool ValueReader::read_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view name,
                                std::uint64_t& out) {
  // The second test admits non-negative values that nlohmann stores as signed integers, so 5 is
  // read whether it is held as unsigned or as signed.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    auto n = value.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(describe_unsigned(n), name));
    out = n;
    return true;
  }
  // Only negative integers reach here; they are reported as a wrong value with their sign. Floats
  // and non-numbers fall through to the type error.
  if (value.is_number_integer()) return fail(invalid_value(describe_signed(value.get<std::int64_t>()), name));
  return invalid_type(value, name);
}

bool ValueReader::read_signed(const nlohmann::json& value, std::int64_t min, std::int64_t max, std::string_view name,
                              std::int64_t& out) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // The cast takes max as non-negative, so a value such as 2^63, which no int64 can hold, is
    // refused here rather than wrapped.
    if (n > static_cast<std::uint64_t>(max)) return fail(invalid_value(describe_unsigned(n), name));
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < min || n > max) {
      // Non-negative values go through the unsigned describer, so an out-of-range 300 reads the
      // same whichever way nlohmann stored it.
      return fail(invalid_value(n < 0 ? describe_signed(n) : describe_unsigned(static_cast<std::uint64_t>(n)), name));
    }
    out = n;
    return true;
  }
  return invalid_type(value, name);
}

bool ValueReader::read_double(const nlohmann::json& value, double& out) {
  // Integers are accepted too and converted to double.
  if (!value.is_number()) return invalid_type(value, "f64");
  out = value.get<double>();
  return true;
}

}  // namespace zyq::json
