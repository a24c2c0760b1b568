#include "service_suite.hpp"

namespace pelnor::test {

void ServiceSuite::TearDownTestSuite() { service.reset(); }

// Started by the first test rather than in SetUpTestSuite: a failure there
// would mark every test skipped and hide it.
void ServiceSuite::SetUp() {
  if (!test_ca_dir()) GTEST_SKIP() << "needs PELNOR_TEST_CA_DIR (run under scripts/hermetic.sh)";
  if (service) return;
  auto started = FakeService::start();
  ASSERT_TRUE(started) << started.error();
  service = std::move(*started);
}

}  // namespace pelnor::test
