// TagRules is a plain record; its printable form lives with the other
// printable forms (ast_print.cpp).
#include "template_parser/tag_rules.h"
