#include "service_suite.hpp"

namespace pelnor::test {

void ServiceSuite::SetUpTestSuite() {
  if (!test_ca_dir()) return;
  auto started = FakeService::start();
  ASSERT_TRUE(started) << started.error();
  service = std::move(*started);
}

void ServiceSuite::TearDownTestSuite() { service.reset(); }

void ServiceSuite::SetUp() {
  if (!test_ca_dir()) GTEST_SKIP() << "needs PELNOR_TEST_CA_DIR (run under scripts/hermetic.sh)";
}

}  // namespace pelnor::test
