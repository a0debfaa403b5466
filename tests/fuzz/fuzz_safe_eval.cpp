// libFuzzer harness for the Python expression library and the sandbox.
//
// Beyond "no crash, no hang, no sanitizer report", it checks that:
// - the rendering of every accepted expression parses again to the same
//   tree (comparable form), and the sandbox's output is accepted by the
//   sandbox again (unless hooking it again would nest too deeply);
// - for valid UTF-8 input, every message and rendering is valid UTF-8 (the
//   binding turns them into Python strings);
// - the analysis-only entry agrees with the full rewrite;
// - every "byte range N..M" of a refusal lies within the text (N <= M <=
//   its length), and no refusal names a ")" that the text lacks: the
//   wrapping the text is read in shows in no message;
// - every str.format template the sandbox writes (an f-string's, a format
//   spec's with nested fields, also a t-string spec's) holds literal text
//   with every brace doubled and one "{}" per value it is given, nothing
//   else: debug-field texts and literal braces cannot open a field there.
//
// Built with NUVIO_FUZZ_WITH_CPYTHON (tests/fuzz/run.sh does, linking the
// interpreter), it also checks against CPython's own compiler that:
// - every output of the sandbox compiles with compile(..., "eval");
// - every input that ast.parse() accepts and compile() refuses is refused;
// - no input is accepted whose bare text CPython refuses for an unmatched
//   closing bracket (a text that would close the wrapping's parenthesis),
//   and every input refused for one, that parses inside the wrapping, is
//   refused by CPython bare.
// Without it the harness needs no interpreter (the plain replay driver).
#ifdef NUVIO_FUZZ_WITH_CPYTHON
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "message_ranges.h"
#include "python_syntax/parser.h"
#include "python_syntax/writer.h"
#include "safe_eval/safe_eval.h"

namespace {

[[noreturn]] void die(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\ninput: %.*s\ndetail: %.*s\n", what,
               static_cast<int>(input.size()), input.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

#ifdef NUVIO_FUZZ_WITH_CPYTHON
// The error text of the pending exception, cleared: its type name, ": " and
// the string form of its value (a SyntaxError's is still the tuple of its
// message and its location, the line of the text included).
std::string take_python_error() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  std::string out = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "?";
  if (value) {
    if (PyObject* s = PyObject_Str(value)) {
      if (const char* c = PyUnicode_AsUTF8(s)) out += std::string(": ") + c;
      Py_DECREF(s);
    }
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return out;
}

void ensure_python() {
  static bool ready = false;
  if (ready) return;
  Py_InitializeEx(0);
  // Integer literals of any length: a limit of the interpreter, not grammar.
  PyRun_SimpleString(
      "import sys, warnings\n"
      "sys.set_int_max_str_digits(0)\n"
      "warnings.simplefilter('ignore')\n");
  ready = true;
}

// CPython before 3.12 reads f-strings by older rules (a field may not hold
// the string's own quote, nor a comment or a line break), so its reading
// of a text that holds one is not the grammar this library reads.
bool older_fstring_rules(std::string_view text) {
#if PY_VERSION_HEX < 0x030C0000
  const auto prefix_letter = [](char c) {
    c = static_cast<char>(c | 0x20);
    return c == 'r' || c == 'b' || c == 'u' || c == 'f' || c == 't';
  };
  for (size_t q = 1; q < text.size(); ++q) {
    if (text[q] != '\'' && text[q] != '"') continue;
    for (size_t i = q; i > 0 && q - i < 2 && prefix_letter(text[i - 1]); --i)
      if ((text[i - 1] | 0x20) == 'f' || (text[i - 1] | 0x20) == 't') return true;
  }
#else
  (void)text;
#endif
  return false;
}

// 1: compiles; 0: refused by the compiler; -1: does not parse (or is not
// text CPython reads).
int cpython_compiles(const std::string& text, std::string& error) {
  if (text.find('\0') != std::string::npos) return -1;
  PyCompilerFlags only_ast{PyCF_ONLY_AST, PY_MINOR_VERSION};
  PyObject* tree = Py_CompileStringExFlags(text.c_str(), "<expr>", Py_eval_input, &only_ast, -1);
  if (!tree) {
    error = take_python_error();
    return -1;
  }
  Py_DECREF(tree);
  PyObject* code = Py_CompileString(text.c_str(), "<expr>", Py_eval_input);
  if (!code) {
    error = take_python_error();
    return 0;
  }
  Py_DECREF(code);
  return 1;
}
#endif

// The number of "{}" fields of a str.format template whose other braces
// are all doubled; -1 for any other brace.
long plain_fields(std::string_view t) {
  long n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '{' && t[i] != '}') continue;
    const char next = i + 1 < t.size() ? t[i + 1] : 0;
    if (next == t[i]) {
      ++i;
    } else if (t[i] == '{' && next == '}') {
      ++n;
      ++i;
    } else {
      return -1;
    }
  }
  return n;
}

const nv::pysyn::Constant* as_str(const nv::pysyn::Expr* e) {
  if (e->kind != nv::pysyn::ExprKind::Constant) return nullptr;
  auto* c = static_cast<const nv::pysyn::Constant*>(e);
  return c->ckind == nv::pysyn::ConstKind::Str ? c : nullptr;
}

// Hook calls are the only calls of a plain name in the rewritten tree, and
// a t-string spec's "template.format(values...)" the only call of an
// attribute; user calls are "call" hook calls.
void check_templates(nv::pysyn::Expr* root, std::string_view input) {
  using namespace nv::pysyn;
  const auto fields_match = [&](const Expr* t, size_t values) {
    const Constant* c = as_str(t);
    if (!c || plain_fields(c->value) != static_cast<long>(values))
      die("a format template does not match its values", input, c ? c->value : "not a string");
  };
  std::vector<Expr*> stack{root};
  while (!stack.empty()) {
    Expr* e = stack.back();
    stack.pop_back();
    if (e->kind == ExprKind::Call) {
      auto* c = static_cast<Call*>(e);
      if (c->func->kind == ExprKind::Name && static_cast<Name*>(c->func)->id.name == "format") {
        // format(context, source, range, template, (value, conversion, spec)...)
        if (c->args.size < 4) die("a format hook call without its template", input, "");
        fields_match(c->args[3].value, c->args.size - 4);
        for (uint32_t i = 4; i < c->args.size; ++i) {
          const Expr* t = c->args[i].value;
          if (t->kind != ExprKind::Tuple || static_cast<const Tuple*>(t)->elts.size != 3)
            die("a format hook field is not (value, conversion, spec)", input, "");
          const Expr* spec = static_cast<const Tuple*>(t)->elts[2];
          if (spec->kind == ExprKind::Tuple) {
            auto* st = static_cast<const Tuple*>(spec);
            fields_match(st->elts[0], st->elts.size - 1);
          }
        }
      } else if (c->func->kind == ExprKind::Attribute) {
        fields_match(static_cast<Attribute*>(c->func)->value, c->args.size);
      }
    }
    for_each_child(e, [&](Expr*& child) { stack.push_back(child); });
  }
}

// The refusal reads as one of the text itself, not of its wrapping.
void check_refusal(std::string_view text, std::string_view message) {
  if (!fuzz_support::reads_as_text(text, message))
    die("a refusal names a range past the text or a ')' it lacks", text, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = nv::utf8_valid(text);

  auto parsed = nv::pysyn::parse_expression(text);
  if (parsed) {
    std::string out = nv::pysyn::render_expression(parsed.value()->root);
    if (valid && !nv::utf8_valid(out)) die("rendering is not UTF-8", text, out);
    auto again = nv::pysyn::parse_expression(out);
    if (!again) die("rendering does not parse", text, out + "\n" + nv::pysyn::describe(again.error()));
    if (nv::pysyn::comparable_form(again.value()->root) != nv::pysyn::comparable_form(parsed.value()->root))
      die("rendering changes the tree", text, out);
    (void)nv::pysyn::debug_render(parsed.value()->root);
    (void)nv::pysyn::comparable_form(parsed.value()->root);
  }

  auto r = nv::safe_eval::safe_eval(text);
  if (r) {
    const std::string& out = r.value();
    if (valid && !nv::utf8_valid(out)) die("sandbox output is not UTF-8", text, out);
    // Hooked again, the output nests deeper still: only that may refuse it.
    auto again = nv::safe_eval::safe_eval(out);
    if (!again && again.error().find("nested") == std::string::npos)
      die("sandbox output is refused by the sandbox", text, out + "\n" + again.error());
#ifdef NUVIO_FUZZ_WITH_CPYTHON
    if (valid) {
      ensure_python();
      std::string error;
      if (cpython_compiles(out, error) != 1) {
        // Nesting beyond what CPython's own parser reads in the input is the
        // expression library's difference with that parser, not the sandbox's.
        std::string input_error;
        const bool input_unread =
            cpython_compiles("(\n" + std::string(text) + "\n)", input_error) == -1;
        bool beyond_parser = error.rfind("MemoryError", 0) == 0 && input_unread;
        // The library reads identifiers by a newer Unicode version than an
        // older interpreter's: a character that interpreter cannot read in
        // the input may come back (normalised) in the output.
        bool newer_unicode = error.find("invalid character") != std::string::npos && input_unread &&
                             input_error.find("invalid character") != std::string::npos;
        if (!beyond_parser && !newer_unicode)
          die("CPython cannot compile the sandbox output", text, out + "\n" + error);
      }
      if (cpython_compiles("(\n" + std::string(text) + "\n)", error) == 0)
        die("the sandbox accepts what CPython's compiler refuses", text, error);
      std::string bare_error;
      if (!older_fstring_rules(text) && cpython_compiles(std::string(text), bare_error) == -1 &&
          bare_error.rfind("SyntaxError: (\"unmatched '", 0) == 0)
        die("the sandbox accepts a text that closes its wrapping", text, bare_error);
    }
#endif
  } else if (valid && !nv::utf8_valid(r.error())) {
    die("message is not UTF-8", text, r.error());
  }
#ifdef NUVIO_FUZZ_WITH_CPYTHON
  else if (valid && r.error().rfind("Parse error: unmatched '", 0) == 0) {
    ensure_python();
    std::string error;
    if (cpython_compiles("(\n" + std::string(text) + "\n)", error) != -1 &&
        cpython_compiles(std::string(text), error) != -1)
      die("the sandbox refuses an unmatched bracket that CPython reads", text, r.error());
  }
#endif
  if (!r) check_refusal(text, r.error());
  // A loop clause, read in the template parser's wrapping, likewise.
  auto clause = nv::safe_eval::parse_python_expression("(None for " + std::string(text) + "\n)", text, 10);
  if (!clause) check_refusal(text, clause.error());
  std::string wrapped = "(\n" + std::string(text) + "\n)";
  (void)nv::safe_eval::extract_comments(wrapped);

  // The analysis-only entry (the template parser's) decides as the full
  // rewrite does, with the same message or the same names and comments.
  auto full = nv::safe_eval::transform_expression(text);
  auto only = nv::safe_eval::analyze_expression(text);
  if (full.ok() != only.ok()) die("analysis and rewrite decide differently", text, "");
  if (!full.ok() && full.error() != only.error())
    die("analysis refuses with another message", text, full.error() + "\n" + only.error());
  if (full.ok() && (full.value().used_variables != only.value().used_variables ||
                    full.value().comments != only.value().comments))
    die("analysis reports other names or comments", text, "");
  if (full.ok()) check_templates(full.value().expression->root, text);
  return 0;
}
