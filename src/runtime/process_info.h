// One running product process, as the page receives it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq::runtime {

struct ProcessInfo {
  std::uint32_t pid = 0;
  // As the system reports it, in its own letter case.
  std::string name;

  bool operator==(const ProcessInfo&) const = default;
};

// The reply of `list_zyq_processes`: a compact array of {"pid","name"}
// objects; "[]" for none.
std::string process_infos_to_json(const std::vector<ProcessInfo>& processes);

}  // namespace zyq::runtime

template <>
struct zyq::json::Record<zyq::runtime::ProcessInfo> {
  using S = zyq::runtime::ProcessInfo;
  static constexpr auto fields = std::make_tuple(required("pid", &S::pid), required("name", &S::name));
};
