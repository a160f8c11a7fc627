#pragma once
// The one way the core tests check an error: that a call throws exactly the expected
// exception type with exactly the expected message (or, for messages that go on with
// details a test does not fix, the expected beginning).
//
//   EXPECT_TRUE(Throws<FileError>([&] { ReadWholeFile(name, size); }, "не удалось ..."));

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

namespace tiprex::testing {

enum class Match { Whole, Beginning };

template <class E, class F>
::testing::AssertionResult Throws(F&& call, std::string_view message, Match match = Match::Whole) {
  try {
    call();
  } catch (const E& e) {
    if (typeid(e) != typeid(E))
      return ::testing::AssertionFailure() << "threw " << typeid(e).name() << " instead of " << typeid(E).name()
                                           << ": " << e.what();
    const std::string_view what = e.what();
    const bool ok = match == Match::Whole ? what == message : what.substr(0, message.size()) == message;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message\n  \"" << what << "\"\nexpected " << (match == Match::Whole ? "" : "to begin with ")
                                         << "\n  \"" << message << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw " << typeid(e).name() << ": " << e.what();
  }
  return ::testing::AssertionFailure() << "nothing thrown";
}

}  // namespace tiprex::testing
