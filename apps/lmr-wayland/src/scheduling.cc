#include "scheduling.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging.h"

namespace lumaret::wayland {
namespace {

// The kernel's struct sched_attr in its first version (the C library has no declaration of its own; the
// kernel's header clashes with the C library's).
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;  // for the normal policy: the turn asked for
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};
static_assert(sizeof(SchedAttr) == 48);

}  // namespace

std::optional<ThreadScheduling> thread_scheduling() {
  SchedAttr attr;
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return std::nullopt;
  return ThreadScheduling{static_cast<int>(attr.policy), attr.nice, attr.runtime};
}

bool ask_for_short_turns() {
  const std::optional<ThreadScheduling> now = thread_scheduling();
  // Only the normal policy has turns of this kind; a user who chose another keeps it.
  if (!now || now->policy != SCHED_OTHER) return false;
  SchedAttr attr;
  attr.policy = SCHED_OTHER;
  attr.nice = now->nice;  // kept as it is
  attr.runtime = SHORT_TURN_NS;
  if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0) {
    log().debug("không xin được lượt chạy ngắn: {}", std::strerror(errno));
    return false;
  }
  // An older kernel takes the request and ignores the turn: it reads back as something else.
  const std::optional<ThreadScheduling> after = thread_scheduling();
  const bool granted = after && after->turn_ns == SHORT_TURN_NS;
  if (granted) {
    log().debug("lượt chạy ngắn {} µs: được chạy trước các chương trình bận hơn khi có phím",
                SHORT_TURN_NS / 1000);
  } else {
    log().debug("kernel không có lượt chạy ngắn");
  }
  return granted;
}

}  // namespace lumaret::wayland
