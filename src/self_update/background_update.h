// The check that runs once after start-up, its download of a newer release,
// and the installation of that download when the user asks for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/auto_update_state.h"
#include "model/event_sink.h"
#include "model/updater_error.h"
#include "self_update/update_source.h"

namespace zyq::self_update {

// Applies `change` to the one AutoUpdateState the program keeps, under its
// lock; a change never waits for anything.
using ChangeAutoUpdateState = std::function<void(const std::function<void(AutoUpdateState&)>& change)>;

// The download's percent: 50 when no length was announced, else the share
// received, truncated and held within 0 to 255.
std::uint8_t download_percent(std::uint64_t received, std::uint64_t total);

// Fetches the manifest (from `proxy_base_url` when one is set), records what
// it offers and sends `auto_update_check`; when the release is newer and
// carries a digest, downloads it, checks it and records and announces it as
// ready. Every failure prints its line and ends the work; nothing records a
// failure.
void run_auto_update_check(const UpdateSource& source, std::string_view proxy_base_url,
                           const ChangeAutoUpdateState& change, EventSink& events);

// Downloads the release at `url` into a private folder, recording and
// announcing each piece, checks it against `expected_sha256` and records and
// announces it as ready.
void run_auto_update_download(std::string_view url, std::string_view version, std::string_view expected_sha256,
                              const ChangeAutoUpdateState& change, EventSink& events);

// Installs the release that the background download verified, when
// `temp_path` names exactly that file, and starts it in place of the running
// program. Returns only on failure, with the Other error.
UpdaterError launch_auto_update(const AutoUpdateState& state, std::string_view temp_path);

}  // namespace zyq::self_update
