#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/x_display.hpp"

namespace {

// One private Xvfb for the whole test program; DISPLAY points at it for the program and for the
// xclip processes it runs.
class XvfbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        server_ = std::make_unique<qm::test::XvfbServer>();
        ::setenv("DISPLAY", server_->display().c_str(), 1);
    }
    void TearDown() override { server_.reset(); }

  private:
    std::unique_ptr<qm::test::XvfbServer> server_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace
