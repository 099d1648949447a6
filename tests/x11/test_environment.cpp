#include "support/xvfb_environment.hpp"

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new qm::test::XvfbEnvironment);

}  // namespace
