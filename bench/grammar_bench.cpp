// Times the template grammar (a run from rule `template`, pairs included)
// over the template files named on the command line, and prints one line of
// JSON per file: {"file": ..., "bytes": ..., "pairs": ..., "best_s": ...,
// "median_s": ..., "runs": ...}.  Each file is parsed repeatedly for at
// least --min-seconds (default 0.5) and at least three times.
//
// With --full, times the whole native parse instead (`parse_template_source`
// with the Python provider: grammar, builders, checks, the sandbox and the
// scopes, and the release of the tree), without any Python object; "pairs"
// is then the number of top-level elements.
//
// Usage: grammar_bench [--min-seconds S] [--full] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "template_parser/grammar.h"
#include "template_parser/lang.h"
#include "template_parser/parser.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  double min_seconds = 0.5;
  bool full = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--min-seconds" && i + 1 < argc) {
      min_seconds = std::atof(argv[++i]);
    } else if (a == "--full") {
      full = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: grammar_bench [--min-seconds S] FILE...\n");
    return 2;
  }
  for (const char* path : files) {
    const std::string text = read_file(path);
    size_t pairs = 0;
    std::vector<double> times;
    double total = 0;
    while (times.size() < 3 || total < min_seconds) {
      auto t0 = std::chrono::steady_clock::now();
      if (full) {
        {
          auto t = nv::tpl::parse_template_source(text, nv::tpl::python_language());
          if (!t) {
            std::fprintf(stderr, "%s: parse failure: %s\n", path, t.error().render().c_str());
            return 1;
          }
          pairs = t->elements.size();
        }
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(dt);
        total += dt;
        continue;
      }
      auto r = nv::tpl::parse_grammar_rule(nv::tpl::Rule::template_, text);
      auto t1 = std::chrono::steady_clock::now();
      if (!r) {
        std::fprintf(stderr, "%s: grammar failure at %zu: %s\n", path, r.error().position,
                     nv::tpl::describe_grammar_error(r.error()).c_str());
        return 1;
      }
      pairs = r->entries().size();
      double dt = std::chrono::duration<double>(t1 - t0).count();
      times.push_back(dt);
      total += dt;
    }
    std::sort(times.begin(), times.end());
    std::printf("{\"file\": %s, \"bytes\": %zu, \"pairs\": %zu, \"best_s\": %.9f, "
                "\"median_s\": %.9f, \"runs\": %zu}\n",
                json_string(path).c_str(), text.size(), pairs, times.front(),
                times[times.size() / 2], times.size());
  }
  return 0;
}
