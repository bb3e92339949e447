// The update the user starts by hand: the program fetches the manifest,
// downloads and checks the release, puts it in its own place and starts it.
#pragma once

#include "model/event_sink.h"
#include "model/updater_error.h"
#include "self_update/update_source.h"

namespace zyq::self_update {

// Sends `self_update_progress` at "download", "verify" and "launch". On
// success this process becomes the new program and nothing returns; every
// failure returns the SelfUpdate error and leaves the running program, its
// file included, as it was.
UpdaterError self_update(const UpdateSource& source, EventSink& events);

}  // namespace zyq::self_update
