// The signed update manifest: fetched, checked, read and compared with the
// running program's version.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "model/self_update_records.h"
#include "self_update/update_source.h"

namespace zyq::self_update {

// The manifest's request gets 10 seconds as a whole.
inline constexpr std::chrono::seconds kManifestTimeout{10};

// True only when `version` is a strict semantic version that ranks above the
// running program's own (build metadata counting as a last key).
bool is_newer_release(std::string_view version);

// Whether the manifest offers a release this program can install: one that
// is newer and carries a well-formed digest to check it against. A release
// without one is never installed, so offering it would only lead to a
// refusal.
bool offers_update(const UR& manifest);

// Who fetches: the tag and wording of the diagnostic lines differ.
enum class ManifestCaller { SelfUpdate, Background };

// One fetch of `url` with a fresh client. Only a manifest whose signature is
// present and verifies under `verifier` is read; every failure prints the
// caller's line to the standard error stream and yields why no manifest was
// learned, as text for the user.
std::expected<UR, std::string> fetch_manifest(std::string_view url, const catalog::SignatureVerifier& verifier,
                                              ManifestCaller caller);

// The manual commands' fetch from the maker's web API. Never fails: a failure
// reads as the answer without a manifest, with the reason in `check_error`.
SelfUpdateInfo fetch_update_manifest(const UpdateSource& source);

}  // namespace zyq::self_update
