#include "app/kept_aside_events.h"

#include <gtest/gtest.h>

#include "settling/kept_aside_news.h"
#include "support/recording_event_sink.h"

namespace zyq::app {
namespace {

// What a settling in the running program keeps aside reaches the page as an
// event and joins what the start kept, which the page asks for later;
// every other event passes as it is.
TEST(KeptAsideEvents, WhatTheRunningProgramKeepsAsideJoinsTheStartsList) {
  auto state = make_app_state(AppConfig{});
  const settling::KeptUndoCopy at_start{.profile = "/p", .copy = "/p/.npm-undo-kept-Ab12Cd"};
  state->kept_undo_copies.replace({at_start});
  test::RecordingEventSink page;
  KeptAsideEvents events(page, *state);
  const std::vector<settling::KeptUndoCopy> later = {
      {.profile = "/q", .copy = "/q/.npm-kept-aside-Ef34Gh", .kind = std::string(settling::kKeptNpmEntries)},
      settling::kept_aside_record("/q", "/q/.npm-undo-kept-Ij56Kl")};

  events.emit("install_progress", R"({"kept":[]})");
  settling::tell_kept_aside(events, later);
  settling::tell_kept_aside(events, {});

  EXPECT_EQ(state->kept_undo_copies.copy(),
            (std::vector<settling::KeptUndoCopy>{at_start, later[0], later[1]}));
  EXPECT_EQ(later[1].kind, settling::kKeptNpmRun);
  const auto sent = page.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "install_progress");
  EXPECT_EQ(sent[1].name, settling::kKeptAsideEvent);
  EXPECT_EQ(settling::kept_aside_in_event(sent[1].payload), later);
}

}  // namespace
}  // namespace zyq::app
