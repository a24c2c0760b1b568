// A test suite sharing one HTTPS stand-in for the service, started once for
// the suite's first test; its tests skip outside the hermetic environment.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_service.hpp"

namespace pelnor::test {

class ServiceSuite : public ::testing::Test {
 protected:
  static void TearDownTestSuite();
  void SetUp() override;

  static inline std::unique_ptr<FakeService> service;
};

}  // namespace pelnor::test
