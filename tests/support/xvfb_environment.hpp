#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/x_display.hpp"

namespace qm::test {

// One private Xvfb for a whole test program; DISPLAY points at it for the program and for the
// processes it runs.
class XvfbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        server_ = std::make_unique<XvfbServer>();
        ::setenv("DISPLAY", server_->display().c_str(), 1);
    }
    void TearDown() override { server_.reset(); }

  private:
    std::unique_ptr<XvfbServer> server_;
};

}  // namespace qm::test
