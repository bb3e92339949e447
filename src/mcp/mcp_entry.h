// What this program reads of one entry of the product's MCP file. Entries
// that are not objects, and members of the wrong type, read as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zyq::mcp {

enum class Transport { StreamableHttp, Stdio };

// Streamable HTTP exactly when "transport" is the text "streamable-http" as
// it stands (no trimming, case counts); every other entry is started as a
// process. Never guessed from "command" or "url".
Transport transport_of(const nlohmann::json& entry);

// "streamable-http" or "stdio".
std::string_view transport_name(Transport transport);

// The member `key` when the entry is an object and the member is a text.
std::optional<std::string> text_member(const nlohmann::json& entry, std::string_view key);

// The text elements of the member `key` in order, when it is an array;
// elements of other types are dropped.
std::optional<std::vector<std::string>> text_list_member(const nlohmann::json& entry, std::string_view key);

// The member "env" when the entry is an object and "env" is an object.
const nlohmann::json* env_object(const nlohmann::json& entry);
nlohmann::json* env_object(nlohmann::json& entry);

}  // namespace zyq::mcp
