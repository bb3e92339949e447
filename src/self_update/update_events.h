// The events the self-update sends to the page. Every payload is a plain
// object whose keys are written in sorted order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "model/event_sink.h"
#include "model/self_update_records.h"

namespace zyq::self_update {

// Of `self_update_progress` and `auto_update_progress`.
struct ProgressPayload {
  std::string message;
  std::uint8_t percent = 0;
  std::string phase;
};

struct AutoUpdateCheckPayload {
  bool available = false;
  std::vector<std::string> changelog;
  std::string current_version;
  bool is_mandatory = false;
  std::string latest_version;
  std::optional<std::string> release_url;
};

struct AutoUpdateDonePayload {
  std::string temp_path;
  std::string version;
};

void emit_self_update_progress(EventSink& events, std::string_view phase, std::uint8_t percent,
                               std::string_view message);

// Sent after every background check that read a manifest, newer or not.
void emit_auto_update_check(EventSink& events, const UR& manifest, bool available);

void emit_auto_update_progress(EventSink& events, std::uint8_t percent, std::string_view message);

void emit_auto_update_done(EventSink& events, std::string_view temp_path, std::string_view version);

}  // namespace zyq::self_update

template <>
struct zyq::json::Record<zyq::self_update::ProgressPayload> {
  using S = zyq::self_update::ProgressPayload;
  static constexpr auto fields =
      std::make_tuple(required("message", &S::message), required("percent", &S::percent), required("phase", &S::phase));
};

template <>
struct zyq::json::Record<zyq::self_update::AutoUpdateCheckPayload> {
  using S = zyq::self_update::AutoUpdateCheckPayload;
  static constexpr auto fields = std::make_tuple(
      required("available", &S::available), required("changelog", &S::changelog),
      required("current_version", &S::current_version), required("is_mandatory", &S::is_mandatory),
      required("latest_version", &S::latest_version), optional("release_url", &S::release_url));
};

template <>
struct zyq::json::Record<zyq::self_update::AutoUpdateDonePayload> {
  using S = zyq::self_update::AutoUpdateDonePayload;
  static constexpr auto fields = std::make_tuple(required("temp_path", &S::temp_path), required("version", &S::version));
};
