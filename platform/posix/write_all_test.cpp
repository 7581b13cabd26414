#include "platform/posix/write_all.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

namespace {

void Ignore(int) {}

// A writer blocked on a full pipe is hit by a timer signal every millisecond, installed
// without SA_RESTART, so that write() comes back early or with EINTR; every byte must still
// arrive, in order.
TEST(WriteAll, WritesEveryByteThroughShortWritesAndSignals) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);

  std::string received;
  std::thread reader([&] {
    // The signals are for the writer.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    char chunk[64];  // small reads, so that the writer often waits on a full pipe
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) != 0;)
      if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
  });
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = Ignore;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, &previous);
  itimerval every_millisecond{{0, 1000}, {0, 1000}}, stopped{};
  setitimer(ITIMER_REAL, &every_millisecond, nullptr);
  const bool written = posix::WriteAll(ends[1], bytes);
  setitimer(ITIMER_REAL, &stopped, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  close(ends[1]);
  reader.join();
  close(ends[0]);

  EXPECT_TRUE(written);
  EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, FailsWhenNobodyReads) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(posix::WriteAll(ends[1], "lost"));
  std::signal(SIGPIPE, previous);
  close(ends[1]);
  EXPECT_FALSE(posix::WriteAll(-1, "no descriptor"));
}

}  // namespace
