// The self-check of the machine that the repair dialog shows.
#pragma once

#include <string>
#include <vector>

#include "model/app_config.h"
#include "model/runtime_records.h"

namespace zyq::runtime {

// The program and leading arguments that run npm; "--version" is appended.
// By default `npm` looked up on PATH; a caller that has located npm's
// script passes the Node.js program and the script instead.
using NpmProgram = std::vector<std::string>;

// Eight rows, always, in this order: the product folder ~/.zyq, product
// processes, Node.js, npm, the profiles folder, settings.yaml, the
// configured plugin folder and whether it is writable, and the product's
// runtime version in that folder. `node` and npm each get 10 seconds, then
// their process group is killed and the row fails. Never fails itself.
std::vector<EnvCheckItem> check_environment(const AppConfig& settings, const NpmProgram& npm = {"npm"});

}  // namespace zyq::runtime
