// Starting the program anew in its own process.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zyq::platform {

// The arguments the running program was started with, its own name first.
std::expected<std::vector<std::string>, std::error_code> current_arguments();

// Replaces the running program with `program`, given `arguments` (its own
// name first) and this process's environment, without a shell. Output still
// buffered is written out and every child tree is asked to end first
// (end_child_groups). Returns only when the system refused, with
// its error; the running program then goes on as before.
std::error_code restart_as(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace zyq::platform
