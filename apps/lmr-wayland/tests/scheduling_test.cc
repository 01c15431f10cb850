// The service's thread asks for short turns and keeps the priority and policy the user gave it.
#include "scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace lumaret::wayland {
namespace {

struct TurnCase {
  const char* name;
  int policy;  // what the user started the service with
  int nice;
  bool asks;  // a short turn is asked for (where the kernel has them)
};

const TurnCase TURNS[] = {
    {"DefaultPolicy", SCHED_OTHER, 0, true},
    {"NicedByTheUser", SCHED_OTHER, 5, true},
    {"BatchPolicyChosenByTheUser", SCHED_BATCH, 0, false},
};

class ShortTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ShortTurns, KeepWhatTheUserChose) {
  const TurnCase& c = GetParam();
  // On a thread of its own: the test's other threads keep their turns.
  std::thread([&] {
    const sched_param none{};
    ASSERT_EQ(sched_setscheduler(0, c.policy, &none), 0);
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), c.nice), 0);
    const std::optional<ThreadScheduling> before = thread_scheduling();
    ASSERT_TRUE(before);
    // Kernels with turns of their own report a normal thread's turn; older ones report none.
    const bool kernel_has_turns = c.policy == SCHED_OTHER && before->turn_ns != 0;

    const bool granted = ask_for_short_turns();

    const std::optional<ThreadScheduling> after = thread_scheduling();
    ASSERT_TRUE(after);
    EXPECT_EQ(granted, c.asks && kernel_has_turns);
    EXPECT_EQ(after->policy, c.policy);
    EXPECT_EQ(after->nice, c.nice);
    EXPECT_EQ(after->turn_ns, granted ? SHORT_TURN_NS : before->turn_ns);
  }).join();
}

INSTANTIATE_TEST_SUITE_P(Scheduling, ShortTurns, ::testing::ValuesIn(TURNS),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaret::wayland
