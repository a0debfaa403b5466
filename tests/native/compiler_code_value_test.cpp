// Code values and their Python rendering.
#include <gtest/gtest.h>

#include "compiler_test_util.h"

namespace nv::tplc {
namespace {

using testing::py;

TEST(CompilerCodeValue, SingleValueRenderings) {
  struct Case {
    CodeValue value;
    const char* python;
  };
  // text() gives a triple-quoted literal that keeps a line feed as it is but escapes a carriage
  // return, which Python would otherwise read as a line feed. quoted() gives a one-line literal
  // and escapes both. Tuples end in a comma, without which "(x)" would not be a tuple; call
  // arguments have none.
  const Case cases[] = {
      {text("a\"b"), R"("""a\"b""")"},
      {text("a\\"), R"("""a\\""")"},
      {text("\r\n"), "\"\"\"\\r\n\"\"\""},
      {text("\"\"\""), R"("""\"\"\"""")"},
      {text(""), R"("""""")"},
      {text("a\nb"), "\"\"\"a\nb\"\"\""},
      {quoted("x"), R"("x")"},
      {quoted("a\nb"), R"("a\nb")"},
      {quoted("a\r\"\\"), R"("a\r\"\\")"},
      {integer(0), "0"},
      {integer(18446744073709551615ull), "18446744073709551615"},
      {boolean(false), "False"},
      {boolean(true), "True"},
      {tuple(values(code("x"))), "(x,)"},
      {tuple({}), "()"},
      {tuple(values(integer(1), integer(2))), "(1, 2,)"},
      {list(values(code("x"))), "[x,]"},
      {list({}), "[]"},
      {call("Name", {}), "Name()"},
      {call("Name", values(code("a"), code("b"))), "Name(a, b)"},
      {code("source"), "source"},
  };
  for (const Case& c : cases) EXPECT_EQ(py(c.value), c.python);
}

TEST(CompilerCodeValue, NulIsWrittenAsAnEscape) {
  // The length is passed because a string built from the literal alone would stop at the NUL.
  EXPECT_EQ(py(text(std::string("a\0b", 3))), R"("""a\x00b""")");
  EXPECT_EQ(py(quoted(std::string("\0", 1))), R"("\x00")");
  // A digit after the NUL stays a digit: \x takes exactly two hex digits.
  EXPECT_EQ(py(text(std::string("\0" "1", 2))), R"("""\x001""")");
  // Backslashes are escaped first, so the escape is never doubled.
  EXPECT_EQ(py(text(std::string("\\\0", 2))), R"("""\\\x00""")");
}

TEST(CompilerCodeValue, EmptyProgram) {
  auto r = render_python_program({});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "def generate_template():\n    body = []\n    return body\n");
}

TEST(CompilerCodeValue, ProgramKeepsEverythingOnTheBodyLine) {
  // The line feed inside the text is part of the literal and reaches the program unescaped; the
  // items themselves are not put on separate lines.
  auto r = render_python_program(values(text("a\nb"), call("X", values(source_name(), span(1, 2)))));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r,
            "def generate_template():\n    body = [\"\"\"a\nb\"\"\", X(source, (1, 2,)),]\n"
            "    return body\n");
}

// The deepest value Python compiles: 200 brackets counting the body list.
CodeValue nested_calls(size_t levels) {
  CodeValue v = integer(1);
  // Each pass adds one pair of brackets around the value built so far.
  for (size_t i = 0; i < levels; ++i) v = call("F", values(std::move(v)));
  return v;
}

TEST(CompilerCodeValue, NestingLimitOfTheRenderer) {
  // 199 calls and the body list make exactly 200 brackets, which passes; one call more fails.
  auto ok = render_python_program(values(nested_calls(kMaxPythonNesting - 1)));
  ASSERT_TRUE(ok);
  auto deep = render_python_program(values(nested_calls(kMaxPythonNesting)));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), too_deep_message());
  EXPECT_EQ(too_deep_message(),
            "the template nests too deeply: the generated Python code would need more than 200 "
            "levels of nested brackets");
}

TEST(CompilerCodeValue, RenderValuesAndList) {
  CodeValueList v = values(integer(1), text("x"));
  // Gives one string per value, without the surrounding list or program.
  auto items = render_python_values(v);
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<std::string>{"1", R"("""x""")"}));
  EXPECT_EQ(testing::py_list(v), R"([1, """x""",])");
  EXPECT_EQ(testing::py_list({}), "[]");
}

}  // namespace
}  // namespace nv::tplc
