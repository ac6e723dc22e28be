/*
 * Checks the system clock against the real time of the machine, so the sleeping tests truly wait.
 * Reading the time is compared with the system clock, while sleeps are measured with the steady
 * clock, which clock adjustments do not move. Sleeps have only a lower bound, since a busy machine
 * may wake late.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>

#include "runner/RunnerClock.h"

namespace quendaline {
namespace {

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(RunnerClockTest, NowIsTheWallClockInSecondsSince1970) {
  RunnerClock clock = RunnerClock::system();
  double before = wallSeconds();
  double now = clock.now();
  double after = wallSeconds();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(RunnerClockTest, SleepWaitsAtLeastTheGivenNanoseconds) {
  RunnerClock clock = RunnerClock::system();
  auto start = std::chrono::steady_clock::now();
  clock.sleep(0);
  clock.sleep(3'000'000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}

void ignoreAlarm(int) {}

TEST(RunnerClockTest, ASignalDoesNotCutTheSleepShort) {
  struct sigaction handler {};
  handler.sa_handler = ignoreAlarm;  // no SA_RESTART: the signal interrupts nanosleep
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &handler, &previous), 0);
  itimerval alarm{{0, 0}, {0, 2'000}};  // once, after 2 ms
  ASSERT_EQ(setitimer(ITIMER_REAL, &alarm, nullptr), 0);

  auto start = std::chrono::steady_clock::now();
  RunnerClock::system().sleep(30'000'000);
  auto slept = std::chrono::steady_clock::now() - start;

  // The timer is stopped before the old handler returns; a SIGALRM arriving under the default
  // action would end the test process.
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(slept, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace quendaline
