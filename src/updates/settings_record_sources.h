// The sources that npm's records of a plugin may name, as the program's
// settings and the addresses it talks to give them.
#pragma once

#include "model/app_config.h"
#include "net/endpoints.h"
#include "npm_profile/record_sources.h"

namespace zyq::updates {

// The install source in the settings, the npm registries the program asks,
// the maker's web API (whose answers name the update downloads), and the
// configured plugin folder's backup root.
npm_profile::RecordSources record_sources(const AppConfig& settings, const net::Endpoints& endpoints);

}  // namespace zyq::updates
