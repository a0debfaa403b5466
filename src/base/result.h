// A small value-or-error type.  Cores report failures as values of this
// type; only the binding layer turns them into Python exceptions.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace nv {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result with no value.
struct Unit {};

// A failed result's error, passed on unchanged as the caller's own failure
// (the error type converts where the caller's result asks for another):
// `return pass_error(std::move(r));` moves it, `return pass_error(r);`
// copies it and leaves `r` as it was.
template <class T, class E>
Err<E> pass_error(Result<T, E>&& r) {
  return Err<E>{std::move(r).error()};
}
template <class T, class E>
Err<E> pass_error(const Result<T, E>& r) {
  return Err<E>{r.error()};
}
// The same for a check that reports its failure as an optional error.
template <class E>
Err<E> pass_error(std::optional<E>&& e) {
  return Err<E>{std::move(*e)};
}
template <class E>
Err<E> pass_error(const std::optional<E>& e) {
  return Err<E>{*e};
}

}  // namespace nv

// Returns from the enclosing function with the error of `r`, a failed
// Result lvalue, moved out of it; a function that only passes a callee's
// failure on says so with this and nothing else.
#define NV_RETURN_IF_ERROR(r)                              \
  do {                                                     \
    if (!(r)) return ::nv::pass_error(std::move(r));       \
  } while (0)
