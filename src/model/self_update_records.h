// The program's own update manifest and the two records the page sees of a
// self-update: the manual check's result and the background state's reply.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "model/auto_update_state.h"
#include "model/program_version.h"

namespace zyq {

// The update manifest, read only after its signature has verified.
struct UR {
  std::string version;
  std::vector<std::string> changelog;
  // Without it the built-in installer address is used.
  std::optional<std::string> release_url;
  bool is_mandatory = false;
  // Hexadecimal SHA-256 of the new executable.
  std::optional<std::string> sha256;

  bool operator==(const UR&) const = default;
};

// The result of one manual check; only written. Without a manifest (none
// fetched, unsigned or unreadable) it offers nothing and `check_error` says
// why: a check that learned nothing is no "up to date".
struct SelfUpdateInfo {
  bool available = false;
  std::string current_version{kProgramVersion};
  std::optional<std::string> latest_version;
  std::vector<std::string> changelog;
  std::optional<std::string> release_url;
  bool is_mandatory = false;
  // Left out of the written form when it has no value.
  std::optional<std::string> expected_sha256;
  // Left out of the written form when a manifest was read.
  std::optional<std::string> check_error;

  bool operator==(const SelfUpdateInfo&) const = default;
};

// The manifest's whole body: one JSON value with only whitespace around it.
std::expected<UR, std::string> parse_update_manifest(std::string_view body);

// The reply of `check_self_update`: compact; `expected_sha256` and then
// `check_error` last, each only when it has a value.
std::string self_update_info_to_json(const SelfUpdateInfo& info);

// The reply of `get_auto_update_state`: compact, all eight keys.
std::string auto_update_state_to_json(const AutoUpdateState& state);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::UR> {
  using S = zyq::UR;
  static constexpr std::string_view name = "UR";
  static constexpr auto fields =
      std::make_tuple(required("version", &S::version), with_default("changelog", &S::changelog),
                      optional("release_url", &S::release_url), with_default("is_mandatory", &S::is_mandatory),
                      optional("sha256", &S::sha256));
};

template <>
struct zyq::json::Record<zyq::SelfUpdateInfo> {
  using S = zyq::SelfUpdateInfo;
  static constexpr auto fields = std::make_tuple(
      required("available", &S::available), required("current_version", &S::current_version),
      optional("latest_version", &S::latest_version), required("changelog", &S::changelog),
      optional("release_url", &S::release_url), required("is_mandatory", &S::is_mandatory),
      optional("expected_sha256", &S::expected_sha256, Flag::omit_if_none),
      optional("check_error", &S::check_error, Flag::omit_if_none));
};
