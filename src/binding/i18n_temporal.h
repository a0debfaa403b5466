// The date, time and date-time methods of CompiledCatalog: format_date,
// parse_date_json, parse_date_segments_json, format_time, parse_time_json,
// parse_time_segments_json, format_datetime, parse_datetime_json and
// parse_datetime_segments_json, added to the class in that order.
#pragma once

#include "binding/runtime/classes.h"

namespace nv::binding::i18n {

py::TypeBuilder& add_temporal_methods(py::TypeBuilder& builder);

}  // namespace nv::binding::i18n
