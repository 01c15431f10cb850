// The descriptors the service's loop waits on besides the compositor connection.
#include "event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace lumaret::wayland {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int read_end() const { return fds[0]; }
  void put() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
};

// One round of the loop for the sources alone: poll without waiting, then run the ready handlers.
void round(Sources& sources) {
  std::vector<pollfd> fds;
  sources.fill(fds);
  ASSERT_GE(::poll(fds.data(), fds.size(), 0), 0);
  sources.run_ready(fds, 0);
}

TEST(Sources, OnlyReadySourcesRunWithWhatPollReported) {
  Pipe a, b;
  std::vector<std::string> ran;
  Sources sources;
  sources.add(a.read_end(), POLLIN, [&](short revents) { ran.push_back(revents & POLLIN ? "a in" : "a"); });
  sources.add(b.read_end(), POLLIN, [&](short) { ran.push_back("b"); });
  round(sources);
  EXPECT_TRUE(ran.empty());
  a.put();
  round(sources);
  EXPECT_EQ(ran, std::vector<std::string>{"a in"});
}

TEST(Sources, AHandlerMayRemoveAndAddSources) {
  Pipe a, b, c;
  std::vector<std::string> ran;
  Sources sources;
  Sources::Id b_id = 0, a_id = 0;
  a_id = sources.add(a.read_end(), POLLIN, [&](short) {
    ran.push_back("a");
    sources.remove(b_id);  // ready as well, but gone: its handler must not run
    sources.remove(a_id);  // its own
    sources.add(c.read_end(), POLLIN, [&](short) { ran.push_back("c"); });
  });
  b_id = sources.add(b.read_end(), POLLIN, [&](short) { ran.push_back("b"); });
  a.put();
  b.put();
  c.put();
  round(sources);
  EXPECT_EQ(ran, std::vector<std::string>{"a"});  // c joins at the next poll
  round(sources);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(sources.size(), 1u);
}

TEST(Sources, ChangedEventsApplyAtTheNextPoll) {
  Pipe a;
  int ran = 0;
  Sources sources;
  const Sources::Id id = sources.add(a.fds[1], 0, [&](short revents) { ran += (revents & POLLOUT) ? 1 : 0; });
  round(sources);
  EXPECT_EQ(ran, 0);
  sources.set_events(id, POLLOUT);  // a pipe with room is writable
  round(sources);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace lumaret::wayland
