#include "fluent/ast.h"

namespace nv::fluent {

namespace {
bool is_boundary(const std::string& s, uint64_t off) {
  if (off >= s.size()) return off == s.size();
  return (static_cast<unsigned char>(s[off]) & 0xC0) != 0x80;
}
}  // namespace

bool SourceRangeText::valid() const {
  if (!text || base > start || start > end) return false;
  uint64_t from = start - base;
  uint64_t to = end - base;
  if (to > text->size()) return false;
  return is_boundary(*text, from) && is_boundary(*text, to);
}

ExpressionPtr::ExpressionPtr(const ExpressionPtr& o) : p_(o.p_ ? new Expression(*o.p_) : nullptr) {}

ExpressionPtr& ExpressionPtr::operator=(const ExpressionPtr& o) {
  if (this != &o) p_.reset(o.p_ ? new Expression(*o.p_) : nullptr);
  return *this;
}

ExpressionPtr make_expression(Expression&& e) {
  return ExpressionPtr(new Expression(std::move(e)));
}

// Destroying an expression destroys the expressions nested in it.  While
// one destruction is under way on this thread, nested expressions are only
// queued; the outermost call deletes the queue in a loop, so the stack depth
// does not grow with the nesting of placeables and select expressions.
void ExpressionDeleter::operator()(Expression* e) const noexcept {
  thread_local std::vector<Expression*>* pending = nullptr;
  if (e == nullptr) return;
  if (pending != nullptr) {
    pending->push_back(e);
    return;
  }
  std::vector<Expression*> queue;
  pending = &queue;
  delete e;
  while (!queue.empty()) {
    Expression* next = queue.back();
    queue.pop_back();
    delete next;
  }
  pending = nullptr;
}

}  // namespace nv::fluent
