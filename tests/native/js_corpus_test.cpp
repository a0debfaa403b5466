// The parser and scope analysis against the JavaScript module-goal corpus
// in ../shared/data/js-oracle: the accept/refuse decision against V8's
// recorded verdict, and the references left unresolved at the top level
// against the recorded ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/utf8.h"
#include "js_syntax/parser.h"
#include "js_syntax/scope.h"

namespace nv::js {
namespace {

namespace fs = std::filesystem;

const fs::path kOracleDir = fs::path(NUVIO_SHARED_DATA) / "js-oracle";

using Ref = std::tuple<std::string, uint32_t, uint32_t>;

struct Record {
  std::string file;
  bool v8 = false;
  // Tells a recorded list from a null or absent one. An empty array still sets it, and the test
  // then requires that no reference is left unresolved.
  bool has_unresolved = false;
  std::vector<Ref> unresolved;
};

// A reader for the oracle file's shape: an array of flat objects whose
// values are strings, booleans, null or arrays of [string, int, int].
class OracleReader {
 public:
  explicit OracleReader(std::string text) : s_(std::move(text)) {}

  // Stops at the bracket that closes the array, so text after it is not looked at. Malformed input
  // surfaces as the exception thrown by expect().
  std::vector<Record> read() {
    std::vector<Record> out;
    ws();
    expect('[');
    ws();
    if (peek() == ']') return out;
    for (;;) {
      out.push_back(record());
      ws();
      if (eat(',')) continue;
      expect(']');
      return out;
    }
  }

 private:
  // Keys may come in any order, and one that is absent leaves its field at the default, so a
  // record without a verdict counts as refused. At least one key is needed, since str() demands a
  // quote right after the brace.
  Record record() {
    Record r;
    ws();
    expect('{');
    for (;;) {
      ws();
      std::string key = str();
      ws();
      expect(':');
      ws();
      if (key == "file") {
        r.file = str();
      } else if (key == "module_ok_v8") {
        r.v8 = boolean();
      } else if (key == "unresolved") {
        if (peek() == 'n') {
          // Only null can start with n here, so its four characters are stepped over and
          // has_unresolved stays false.
          pos_ += 4;
        } else {
          r.has_unresolved = true;
          expect('[');
          ws();
          // The empty array is taken apart from the loop, because each pass of the loop demands a
          // full triple.
          if (!eat(']')) {
            for (;;) {
              ws();
              expect('[');
              ws();
              std::string name = str();
              ws();
              expect(',');
              ws();
              uint32_t a = num();
              ws();
              expect(',');
              ws();
              uint32_t b = num();
              ws();
              expect(']');
              // The order of name and two numbers must match the tuples the test builds from its
              // own references, as the two are compared whole.
              r.unresolved.emplace_back(name, a, b);
              ws();
              if (eat(',')) continue;
              expect(']');
              break;
            }
          }
        }
      } else {
        skip_value();
      }
      ws();
      if (eat(',')) continue;
      expect('}');
      return r;
    }
  }
  // Handles scalars only. An array under an unknown key falls through to num(), which consumes
  // nothing, and record() then throws at the bracket.
  void skip_value() {
    char c = peek();
    if (c == '"') str();
    else if (c == 't' || c == 'f') boolean();
    else if (c == 'n') pos_ += 4;
    else num();
  }
  bool boolean() {
    if (s_.compare(pos_, 4, "true") == 0) {
      pos_ += 4;
      return true;
    }
    pos_ += 5;
    return false;
  }
  // Reads plain decimal digits with no sign, fraction or exponent: "120" goes through 1, 12 and
  // 120. With no digit at the position it returns 0 and does not move.
  uint32_t num() {
    uint32_t v = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') v = v * 10 + (s_[pos_++] - '0');
    return v;
  }
  std::string str() {
    expect('"');
    std::string out;
    while (s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      char e = s_[pos_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          char32_t cp = hex4();
          // JSON writes a code point above U+FFFF as two escapes, a high and a low surrogate. A
          // high one with no escape after it is passed on alone.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            // Each half carries ten bits. For D83D and DE00 this gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        // Covers the quote, backslash and slash, which stand for themselves once escaped.
        default: out.push_back(e);
      }
    }
    ++pos_;
    return out;
  }
  char32_t hex4() {
    char32_t v = static_cast<char32_t>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
    pos_ += 4;
    return v;
  }
  void ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
      ++pos_;
  }
  // The end of the text reads as a NUL, so eat() and expect() fail there without indexing past it.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // A failed eat() leaves pos_ alone, so the message gives the byte offset of the offending
  // character.
  void expect(char c) {
    if (!eat(c)) throw std::runtime_error("oracle file: unexpected character at " + std::to_string(pos_));
  }
  std::string s_;
  size_t pos_ = 0;
};

// Binary mode keeps line endings as stored, so source offsets do not depend on the platform. A
// file that cannot be opened yields an empty string and no error.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Files where this front end and V8 decide differently, each for a reason.
const std::map<std::string, std::string> kAcceptanceGaps = {
    {"pass/40215319424a8227.js", "V8 refuses `<!--` in module code; the module grammar reads it as `<`, `!`, `--`"},
    {"pass/47094fe8a994b7de.js", "V8 refuses `<!--` in module code; the module grammar reads it as `<`, `!`, `--`"},
    {"pass/8c56cf12f007a392.js", "V8 refuses `<!--` in module code; the module grammar reads it as `<`, `!`, `--`"},
    {"fail/a8beb1480f385441.js",
     "V8 accepts a call as an assignment target (`func() = 4`) and fails at run time; the grammar "
     "makes it an early error"},
};

// Files where the recorded references (eslint-scope) differ from ours.
const char* const kEslintDuplicates =
    "eslint-scope records an extra write reference for a target under each enclosing default value "
    "of a destructuring assignment; we record each identifier once";
const char* const kEslintEval =
    "eslint-scope leaves the references of a function that calls eval directly unresolved; in strict "
    "code eval cannot declare variables, so we resolve them";
// An entry only silences the per-file failure. The file still counts as a disagreement in the
// ratio checked at the end.
const std::map<std::string, const char*> kUnresolvedGaps = {
    {"pass/00c79d09c52df3ec.js", kEslintDuplicates}, {"pass/02dad3c9ec38d3c7.js", kEslintDuplicates},
    {"pass/0d9f26fe4d91ad07.js", kEslintDuplicates}, {"pass/3c895971bd50ea01.js", kEslintDuplicates},
    {"pass/433859474119631f.js", kEslintDuplicates}, {"pass/50e04108598730ff.js", kEslintDuplicates},
    {"pass/598a5cedba92154d.js", kEslintDuplicates}, {"pass/6ffb1fb47c2dd12f.js", kEslintDuplicates},
    {"pass/799fad61dcd88f30.js", kEslintDuplicates}, {"pass/7e28d9664deeef8a.js", kEslintDuplicates},
    {"pass/82c827ccaecbe22b.js", kEslintDuplicates}, {"pass/8d40617aec6fabe5.js", kEslintDuplicates},
    {"pass/aa06ccdc7ff9e10d.js", kEslintDuplicates}, {"pass/ad06370e34811a6a.js", kEslintDuplicates},
    {"pass/b29070859dbeaf08.js", kEslintDuplicates}, {"pass/bcd690cfb709ffe8.js", kEslintDuplicates},
    {"pass/c6827eb9dd7b3dc6.js", kEslintDuplicates}, {"pass/d2c9ab6dc14dc774.js", kEslintDuplicates},
    {"pass/de24062f6e293cf0.js", kEslintDuplicates}, {"pass/e1939e7cb50f65b4.js", kEslintDuplicates},
    {"pass/070d82d1b3b3a975.js", kEslintEval},       {"pass/2e5fbf7b1685fa1b.js", kEslintEval},
    {"pass/3098b57020860587.js", kEslintEval},       {"pass/5b683275df4548d1.js", kEslintEval},
    {"pass/66aabbb5b00fb1ae.js", kEslintEval},       {"pass/f1218947a6a17e65.js", kEslintEval},
};

TEST(JsCorpus, AgreesWithRecordedVerdicts) {
  fs::path oracle = kOracleDir / "module-oracle.json";
  if (!fs::exists(oracle)) GTEST_SKIP() << "JavaScript oracle corpus not found at " << oracle;
  std::vector<Record> records = OracleReader(read_file(oracle)).read();
  // Guards against a truncated oracle, which could otherwise pass on a handful of files. Being an
  // ASSERT, it ends the test before the ratio divides by the record count.
  ASSERT_GT(records.size(), 3000u);

  size_t accept_agree = 0, compared = 0, unresolved_agree = 0;
  std::vector<std::string> unexpected;
  for (const Record& r : records) {
    std::string src = read_file(kOracleDir / "corpus" / r.file);
    ParsedModule m;
    ScopeTables scopes;
    // Scope analysis runs only on a module that parsed, and its errors count as a refusal too.
    bool ok = parse_module(src, m) && analyze_scopes(m, scopes);
    if (ok == r.v8) {
      ++accept_agree;
    } else if (!kAcceptanceGaps.count(r.file)) {
      // Parser errors come first; with none, the refusal came from scope analysis. Taking the
      // first element relies on each refusal having recorded a message.
      std::string why = ok ? "accepted" : (m.errors.empty() ? scopes.errors : m.errors)[0].message;
      unexpected.push_back(r.file + ": V8 " + (r.v8 ? "accepts" : "refuses") + ", we: " + why);
    }
    // The test is our acceptance, not V8's, so a file that only we accept is still compared when
    // it has a recorded list.
    if (!ok || !r.has_unresolved) continue;
    ++compared;
    std::vector<Ref> ours;
    for (uint32_t id : scopes.unresolved) {
      const Reference& ref = scopes.references[id];
      ours.emplace_back(std::string(ref.node->str), ref.node->start, ref.node->end);
    }
    std::vector<Ref> expected = r.unresolved;
    // Sorting makes the order of discovery irrelevant but keeps repeats: a reference recorded
    // twice and found once still differs, which is why the eslint-scope duplicates need their gap
    // entries.
    std::sort(ours.begin(), ours.end());
    std::sort(expected.begin(), expected.end());
    if (ours == expected) {
      ++unresolved_agree;
    } else if (!kUnresolvedGaps.count(r.file)) {
      unexpected.push_back(r.file + ": unresolved references differ from the recorded ones");
    }
  }
  // Failures are held until the loop is done, and ADD_FAILURE does not stop the test, so one run
  // names each unexpected file and still prints the summary.
  for (const std::string& u : unexpected) ADD_FAILURE() << u;
  double accept_ratio = double(accept_agree) / records.size();
  // If nothing was compared this is 0/0, a NaN, and the check against 0.98 fails.
  double unresolved_ratio = double(unresolved_agree) / compared;
  std::printf("[ corpus   ] acceptance agrees on %zu of %zu files (%.2f%%); unresolved references on "
              "%zu of %zu accepted files (%.2f%%)\n",
              accept_agree, records.size(), 100 * accept_ratio, unresolved_agree, compared,
              100 * unresolved_ratio);
  // The floors also cap how far the gap lists can grow. With 3001 records, 30 disagreements pass
  // and 31 fail, even if each one is listed.
  EXPECT_GE(accept_ratio, 0.99);
  EXPECT_GE(unresolved_ratio, 0.98);
}

}  // namespace
}  // namespace nv::js
