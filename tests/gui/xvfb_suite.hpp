#pragma once
// A test suite whose tests share one private X server; each test is skipped without one.
#include <gtest/gtest.h>

#include <string>

#include "tests/gui/display.hpp"

namespace kv_test::gui {

class XvfbSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!xvfb_) xvfb_ = new Xvfb();
  }
  // The server stays up until the program ends: GTK keeps its connection to the display open,
  // and pulling the server from under it is no part of any test.
  void SetUp() override {
    if (xvfb_->display().empty()) GTEST_SKIP() << "no X server";
  }
  static const std::string& display() { return xvfb_->display(); }

 private:
  static inline Xvfb* xvfb_ = nullptr;
};

}  // namespace kv_test::gui
