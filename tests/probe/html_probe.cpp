// Test-only extension: the tokens that the HTML scanners read from a text
// in the data state (read_markup and find_tag_end, with no tree builder
// switching text bodies), as byte offsets into its UTF-8 form, for the
// tests against the html5lib tokenizer corpus.
//
// tokens(html) -> list of tuples:
//   ("Character", begin, end)
//   ("StartTag", name_begin, name_end, attributes, self_closing, end, closed)
//       attributes: [(name_begin, name_end, value_begin, value_end, has_value)]
//   ("EndTag", name_begin, name_end, end, closed)
//   ("Comment", data_begin, data_end, end, closed)
//   ("DOCTYPE", begin, end, closed)
//   ("Nothing", begin, end)
#include <Python.h>

#include <string_view>
#include <vector>

#include "html_transform/scan.h"

namespace {

using namespace nv::html;

Py_ssize_t z(size_t v) { return static_cast<Py_ssize_t>(v); }

bool append(PyObject* list, PyObject* item) {
  if (!item) return false;
  const int rc = PyList_Append(list, item);
  Py_DECREF(item);
  return rc == 0;
}

PyObject* tokens_impl(PyObject*, PyObject* arg) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
  if (!data) return nullptr;
  const std::string_view text(data, static_cast<size_t>(size));
  PyObject* out = PyList_New(0);
  if (!out) return nullptr;
  const auto fail = [&] {
    Py_DECREF(out);
    return nullptr;
  };
  size_t pos = 0, text_begin = 0;
  const auto flush_text = [&](size_t until) {
    bool ok = true;
    if (until > text_begin)
      ok = append(out, Py_BuildValue("(snn)", "Character", z(text_begin), z(until)));
    return ok;
  };
  while (pos < text.size()) {
    const size_t lt = find_byte(text, pos, '<');
    if (lt == std::string_view::npos) break;
    const Markup m = read_markup(text, lt, false);
    if (m.kind == MarkupKind::Text) {
      pos = m.end;
      continue;
    }
    if (!flush_text(lt)) return fail();
    PyObject* item = nullptr;
    size_t end = m.end;
    if (m.kind == MarkupKind::StartTag) {
      std::vector<AttributeSpan> attrs;
      const StartTagScan s = find_tag_end(text, lt, {}, &attrs);
      PyObject* list = PyList_New(0);
      if (!list) return fail();
      for (const AttributeSpan& a : attrs)
        if (!append(list, Py_BuildValue("(nnnnO)", z(a.name.begin), z(a.name.end), z(a.value.begin),
                                        z(a.value.end), a.has_value ? Py_True : Py_False))) {
          Py_DECREF(list);
          return fail();
        }
      item = Py_BuildValue("(snnNOnO)", "StartTag", z(s.tag_name.begin), z(s.tag_name.end), list,
                           s.self_closing ? Py_True : Py_False, z(s.end),
                           s.closed ? Py_True : Py_False);
      end = s.end;
    } else if (m.kind == MarkupKind::EndTag) {
      const StartTagScan s = find_tag_end(text, lt + 1, {});
      item = Py_BuildValue("(snnnO)", "EndTag", z(s.tag_name.begin), z(s.tag_name.end), z(s.end),
                           s.closed ? Py_True : Py_False);
      end = s.end;
    } else if (m.kind == MarkupKind::Comment || m.kind == MarkupKind::BogusComment ||
               m.kind == MarkupKind::CData) {
      item = Py_BuildValue("(snnnO)", "Comment", z(m.data.begin), z(m.data.end), z(m.end),
                           m.closed ? Py_True : Py_False);
    } else if (m.kind == MarkupKind::Doctype) {
      item = Py_BuildValue("(snnO)", "DOCTYPE", z(lt), z(m.end), m.closed ? Py_True : Py_False);
    } else {
      item = Py_BuildValue("(snn)", "Nothing", z(lt), z(m.end));
    }
    if (!append(out, item)) return fail();
    pos = text_begin = end;
  }
  if (!flush_text(text.size())) return fail();
  return out;
}

PyMethodDef g_methods[] = {
    {"tokens", tokens_impl, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_html_probe", nullptr, 0, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__html_probe(void) {
  return PyModule_Create(&g_def);
}
