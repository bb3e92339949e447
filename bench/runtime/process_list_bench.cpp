// Lists the product's processes over a table of 2,000 processes and, in the
// same run, lets `ps -e -o pid=,comm=` read the same table; prints both
// times and their ratio (the goal is at most 1.0). Runs inside namespaces
// of its own, where the table holds only what the benchmark started.
//
//   runtime_process_list_bench [processes] [rounds]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/child_process.h"
#include "support/pid_namespace.h"
#include "support/stand_in.h"
#include "runtime/product_processes.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProductProcesses = 10;

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class F>
double time_ms(F work) {
  const auto begin = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  zyq::test::enter_test_namespaces(argc, argv);
  const int processes = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;

  const zyq::test::TempHome scratch;
  const auto folder = scratch.path("stand-ins");
  for (int i = 0; i < kProductProcesses; ++i) zyq::test::start_stand_in(folder, "ZYQDesktop");
  for (int i = kProductProcesses; i < processes; ++i) {
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) {
      while (true) ::pause();
    }
  }

  std::size_t found = 0;
  std::size_t lines = 0;
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(time_ms([&] { found = zyq::runtime::list_zyq_processes().size(); }));
    theirs.push_back(time_ms([&] {
      const auto run = zyq::platform::run_captured({"ps", "-e", "-o", "pid=,comm="}, std::chrono::seconds(30));
      lines = run ? static_cast<std::size_t>(std::count(run->out.begin(), run->out.end(), '\n'))
                  : 0;
    }));
  }
  if (found != kProductProcesses || lines < static_cast<std::size_t>(processes)) {
    std::fprintf(stderr, "unexpected table: %zu product processes listed, ps printed %zu lines\n", found, lines);
    return 1;
  }
  const double our_ms = median_ms(ours);
  const double ps_ms = median_ms(theirs);
  std::printf("processes: %d, rounds: %d\n", processes, rounds);
  std::printf("list_zyq_processes: %.2f ms (median)\n", our_ms);
  std::printf("ps -e -o pid=,comm=: %.2f ms (median)\n", ps_ms);
  std::printf("ratio: %.2fx (goal at most 1.0x)\n", our_ms / ps_ms);
  return 0;
}
