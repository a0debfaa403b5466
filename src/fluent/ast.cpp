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
// does not grow with the nesting of placeables and select expressions.  The
// first few queued expressions wait on the stack, so freeing an ordinary
// tree allocates nothing.
namespace {
struct DeleteQueue {
  static constexpr size_t kInline = 32;
  Expression* inline_[kInline];
  size_t size = 0;
  std::vector<Expression*> more;  // once the inline room is full
  void push(Expression* e) {
    if (size < kInline) {
      inline_[size++] = e;
    } else {
      more.push_back(e);
    }
  }
  Expression* pop() {
    if (!more.empty()) {
      Expression* e = more.back();
      more.pop_back();
      return e;
    }
    return size > 0 ? inline_[--size] : nullptr;
  }
};
}  // namespace

void ExpressionDeleter::operator()(Expression* e) const noexcept {
  thread_local DeleteQueue* pending = nullptr;
  if (e == nullptr) return;
  if (pending != nullptr) {
    pending->push(e);
    return;
  }
  DeleteQueue queue;
  pending = &queue;
  delete e;
  while (Expression* next = queue.pop()) delete next;
  pending = nullptr;
}

}  // namespace nv::fluent
