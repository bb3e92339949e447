// Table-driven reading tests: each case gives an input and what reading it
// yields, either the record in its compact written form or the failure text.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/json.h"

namespace zyq::model_test {

struct ReadCase {
  std::string_view input;
  // The compact form of the value read, or the reader's failure text.
  std::string_view outcome;
};

template <class T>
std::string outcome_of(const std::expected<T, std::string>& result) {
  return result ? json::write_compact(*result) : result.error();
}

template <class Read>
void expect_outcomes(Read read, std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(read(c.input)), c.outcome) << "input: " << c.input;
  }
}

}  // namespace zyq::model_test
