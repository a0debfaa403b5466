// The TextCatalog class of the i18n submodule.
#pragma once

#include "binding/runtime/classes.h"

namespace nv::binding::i18n {

py::ClassCell& text_catalog_cell();

}  // namespace nv::binding::i18n
