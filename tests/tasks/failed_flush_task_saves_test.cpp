// A task change whose commit stands but whose flush to the disk fails afterwards is answered
// as kept, stays kept in memory and is found by the next run: the answer never says undone
// for a change a restart brings back.
#include <gtest/gtest.h>

#include <string>

#include "store/sqlite.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "tasks/task_lookup.h"
#include "tasks/task_record.h"
#include "tasks/task_service_fixture.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;

// Every flush of the store's log fails while this lives, as on a failing disk.
class FailingLogFlushes {
 public:
  FailingLogFlushes() {
    store::set_log_flush_fault_for_tests([] { return true; });
  }
  ~FailingLogFlushes() { store::set_log_flush_fault_for_tests(nullptr); }
  FailingLogFlushes(const FailingLogFlushes&) = delete;
  FailingLogFlushes& operator=(const FailingLogFlushes&) = delete;
};

class FailedFlushTaskSavesTest : public testing::TaskServiceTest {
 protected:
  void SetUp() override {
    TaskServiceTest::SetUp();
    open_workspace(root_.path());
  }
  AgentTask loaded(const std::string& id) {
    return *read_agent_task(ok(get_task(service(), {{"id", id}})));
  }
  zelk::testing::TempFolder root_;
};

TEST_F(FailedFlushTaskSavesTest, AChangeWhoseFlushFailedIsAnsweredKeptAndStaysAfterARestart) {
  const AgentTask planted = plant(root_.path().string(), "conv");
  loaded(planted.id);
  zelk::testing::LogCapture logs;

  protocol::Answer answer;
  {
    FailingLogFlushes failing;
    answer = update_task(service(), {{"task_id", planted.id}, {"title", "renamed"}});
  }
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_agent_task(*answer)->title, "renamed");
  EXPECT_EQ(loaded(planted.id).title, "renamed");
  EXPECT_NE(logs.text().find("log flush failed; retried at the next commit or close"),
            std::string::npos)
      << logs.text();

  restart();
  EXPECT_EQ(loaded(planted.id).title, "renamed");
}

}  // namespace
}  // namespace zelk::tasks
