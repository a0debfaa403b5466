#include "fluent/ast.h"

namespace nv::fluent {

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
