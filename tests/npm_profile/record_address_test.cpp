// The one rule for an address in npm's files: what our update run records
// and what the start and a restore read back. An address stands for the
// package itself, not for any file of the same name.
#include "npm_profile/npm_record_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace zyq::npm_profile {
namespace {

TEST(RecordAddress, OnlyTheRegistrysTarballOfThePackageItselfMayStand) {
  const std::string registry = "http://127.0.0.1:9";
  // The maker's web API, which the settings count among the sources.
  const std::string maker = "http://127.0.0.1:7";
  const RegistryOrigins origins = {registry, maker};
  struct Case {
    std::string name;
    std::string address;
    std::string package;
    bool stands;
  };
  const Case cases[] = {
      {"the registry's tarball", registry + "/zyq-weather/-/zyq-weather-1.1.0.tgz", "zyq-weather", true},
      {"a registry under a path", registry + "/repository/npm/zyq-weather/-/zyq-weather-1.1.0.tgz", "zyq-weather", true},
      {"a scoped package", registry + "/@acme/zyq-weather/-/zyq-weather-1.1.0.tgz", "@acme/zyq-weather", true},
      {"a scoped package, escaped", registry + "/@acme%2fzyq-weather/-/zyq-weather-1.1.0.tgz", "@acme/zyq-weather", true},
      {"a scoped package, escaped in capitals", registry + "/@acme%2Fzyq-weather/-/zyq-weather-1.1.0.tgz",
       "@acme/zyq-weather", true},
      {"the maker's registry-shaped address", maker + "/zyq-weather/-/zyq-weather-1.1.0.tgz", "zyq-weather", true},
      // Recorded by version alone: nothing in them names the package.
      {"the maker's download named freely", maker + "/dl/w110.tgz", "zyq-weather", false},
      {"the maker's download by name and version", maker + "/dl/zyq-weather/1.1.0/download.tgz", "zyq-weather", false},
      {"the maker's download of the package's file name", maker + "/dl/zyq-weather-1.1.0.tgz", "zyq-weather", false},
      {"a GitHub asset", "https://github.com/acme/zyq-weather/releases/download/v1.1.0/zyq-weather.tar.gz",
       "zyq-weather", false},
      {"a GitHub asset through the maker's proxy",
       maker + "/api/github/download?repo=acme%2Fzyq-weather&tag=v1.1.0&asset=zyq-weather.tar.gz", "zyq-weather", false},
      // Another package's file of the same name on the same registry.
      {"another package's file under a scope", registry + "/@evil/zyq-weather/-/zyq-weather-1.1.0.tgz", "zyq-weather",
       false},
      {"another package's file", registry + "/evil/-/zyq-weather-1.1.0.tgz", "zyq-weather", false},
      {"the same name in another scope", registry + "/@evil/zyq-weather/-/zyq-weather-1.1.0.tgz", "@acme/zyq-weather",
       false},
      {"a scope before the scope", registry + "/@evil/@acme/zyq-weather/-/zyq-weather-1.1.0.tgz", "@acme/zyq-weather",
       false},
      // A registry reads an escaped "@" as the scope it spells.
      {"another package's file under an escaped scope", registry + "/%40evil/zyq-weather/-/zyq-weather-1.1.0.tgz",
       "zyq-weather", false},
      {"an escaped scope before the scope", registry + "/%40evil/@acme/zyq-weather/-/zyq-weather-1.1.0.tgz",
       "@acme/zyq-weather", false},
      {"an escaped scope before the escaped scope",
       registry + "/%40evil/@acme%2fzyq-weather/-/zyq-weather-1.1.0.tgz", "@acme/zyq-weather", false},
      {"a scope behind an escaped step up", registry + "/a%2f..%2f@evil/zyq-weather/-/zyq-weather-1.1.0.tgz",
       "zyq-weather", false},
      // A server that merges slashes reads the scope two steps up.
      {"a scope before an empty step", registry + "/@evil//zyq-weather/-/zyq-weather-1.1.0.tgz", "zyq-weather", false},
      {"the unscoped package for a scoped one", registry + "/zyq-weather/-/zyq-weather-1.1.0.tgz", "@acme/zyq-weather",
       false},
      {"another version", registry + "/zyq-weather/-/zyq-weather-1.0.0.tgz", "zyq-weather", false},
      {"another host", "http://127.0.0.1:10/zyq-weather/-/zyq-weather-1.1.0.tgz", "zyq-weather", false},
      {"a login", "http://u:p@127.0.0.1:9/zyq-weather/-/zyq-weather-1.1.0.tgz", "zyq-weather", false},
      {"a query", registry + "/zyq-weather/-/zyq-weather-1.1.0.tgz?x=1", "zyq-weather", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_registry_tarball(c.address, c.package, "1.1.0", origins), c.stands) << c.name << ": " << c.address;
  }
}

}  // namespace
}  // namespace zyq::npm_profile
