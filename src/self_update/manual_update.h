// The update the user starts by hand: the program fetches the manifest,
// downloads and checks the release, puts it in its own place and starts it.
#pragma once

#include <functional>
#include <optional>

#include "model/event_sink.h"
#include "model/updater_error.h"
#include "self_update/update_source.h"

namespace zyq::self_update {

// Asked right before the verified release goes in place of the program;
// an error it returns ends the update there, as its result.
using BeforeInstall = std::function<std::optional<UpdaterError>()>;

// Sends `self_update_progress` at "download", "verify" and "launch". On
// success this process becomes the new program and nothing returns; every
// failure returns the SelfUpdate error (or the error of `before_install`)
// and leaves the running program, its file included, as it was. A manifest
// that could not be learned fails with its reason, never as "当前已是最新版本".
UpdaterError self_update(const UpdateSource& source, EventSink& events, const BeforeInstall& before_install = {});

}  // namespace zyq::self_update
