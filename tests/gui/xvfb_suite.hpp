#pragma once
// A test suite whose tests share one private X server of the given screen size; each test is
// skipped without one. The server stays up until the program ends (and ends with it): GTK keeps
// its connection to the display open, and pulling the server from under it is no part of any test.
#include <gtest/gtest.h>

#include <string>

#include "tests/gui/display.hpp"

namespace kv_test::gui {

inline constexpr char kDefaultScreen[] = "1280x800x24";

template <const char* Screen = kDefaultScreen>
class XvfbSuiteOn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!xvfb_) xvfb_ = new Xvfb(Screen);
  }
  void SetUp() override {
    if (xvfb_->display().empty()) GTEST_SKIP() << "no X server";
  }
  // ":<n>"
  static const std::string& display() { return xvfb_->display(); }

 private:
  static inline Xvfb* xvfb_ = nullptr;
};

using XvfbSuite = XvfbSuiteOn<>;

}  // namespace kv_test::gui
