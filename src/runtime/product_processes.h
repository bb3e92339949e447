// The product's running processes: which they are, and ending them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/updater_error.h"
#include "runtime/process_info.h"

namespace zyq::runtime {

// The one rule for what counts as a product process, by executable name:
// lower-cased, it begins with "zyq" but not with "zyq-plugin-updater" (this
// program), or it contains "zyq desktop" or "zyqdesktop".
bool is_product_process_name(std::string_view name);

// The product's processes now running, in the process table's order, with
// their names as the system reports them (invalid UTF-8 replaced). This program, pid 1 and zombies
// never appear. Never fails; empty when none runs.
std::vector<ProcessInfo> list_zyq_processes();

// Whether any product process runs.
bool is_zyq_running();

// Ends each listed product process with its process tree, one after the
// other, and counts those that were ended. A process already gone with an
// earlier tree is not counted again. This program, its own children and
// pid 1 are never ended. Never fails.
std::uint32_t kill_zyq_processes();

// The elevated kill's program and arguments: pkexec running
// `kill -KILL -- PID...` for the given processes in their order.
std::vector<std::string> elevated_kill_argv(const std::vector<ProcessInfo>& processes);

// Asks for the administrator's rights to end the product's processes and
// returns at once with how many were handed over; 0 without starting
// anything when none runs. The answer to the request is never learned.
// `Other` "无法发起提权请求: {}" when pkexec cannot be started.
Result<std::uint32_t> kill_zyq_processes_elevated();

}  // namespace zyq::runtime
