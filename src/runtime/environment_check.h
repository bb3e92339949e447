// The self-check of the machine that the repair dialog shows.
#pragma once

#include <string>
#include <vector>

#include "model/app_config.h"
#include "model/runtime_records.h"

namespace zyq::runtime {

// The program and leading arguments that run npm, as the installs start it;
// "--version" is appended. Empty when npm was not found: the row then fails.
using NpmProgram = std::vector<std::string>;

// Eight rows, always, in this order: the product folder ~/.zyq, product
// processes, Node.js, npm, the profiles folder, settings.yaml, the
// configured plugin folder and whether it is writable, and the product's
// runtime version in that folder. `node` and npm each get 10 seconds, then
// their process group is killed and the row fails. Never fails itself.
std::vector<EnvCheckItem> check_environment(const AppConfig& settings, const NpmProgram& npm);

}  // namespace zyq::runtime
