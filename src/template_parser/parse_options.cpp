// ParseOptions and ForeignSpan are plain records; their printable forms live
// with the other printable forms (ast_print.cpp).
#include "template_parser/parse_options.h"
