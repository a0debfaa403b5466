// Times the embedded-format plan id over a file's bytes: prints the best
// seconds per digest over the given number of rounds.  Driven by
// bench_embedded_format.py, which compares it with hashlib on the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "template_formatter/embedded_steps.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: embedded_id_bench FILE [ROUNDS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 100;
  double best = 1e30;
  size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    sink += nv::tfmt::embedded_plan_id(text).size();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  std::printf("%.9f %zu\n", best, sink);
  return 0;
}
