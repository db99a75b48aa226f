#pragma once
// Errors are values. A fallible operation returns Result<T>: either its value
// or an Error. Callers add context by prefixing a short phrase, so a message
// reads outermost first: "cannot open out/a.json: permission denied".
//
// Result<T, E> takes another error type where a stage has its own closed set
// of failures (DocumentError, PdfError); Error is the general one.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vostrel {

// A general error: a message built from a context chain "a: b: c".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Prefixes `context` to the message ("context: message").
  Error& context(std::string_view context) & {
    message_.insert(0, ": ");
    message_.insert(0, context);
    return *this;
  }
  Error&& context(std::string_view context) && { return std::move(this->context(context)); }

  const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

// Tag that holds an error so that Result<T> can be built from it unambiguously
// even when T and E are convertible into each other.
template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}
inline Unexpected<Error> make_error(std::string message) { return {Error(std::move(message))}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                     !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  Result(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return assert(ok()), std::get<0>(state_); }
  const T& value() const& { return assert(ok()), std::get<0>(state_); }
  T&& value() && { return assert(ok()), std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return assert(!ok()), std::get<1>(state_); }
  const E& error() const& { return assert(!ok()), std::get<1>(state_); }
  E&& error() && { return assert(!ok()), std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
  Result(Unexpected<G> error) : error_(std::move(error.error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }

  E& error() & { return assert(!ok_), error_; }
  const E& error() const& { return assert(!ok_), error_; }
  E&& error() && { return assert(!ok_), std::move(error_); }

 private:
  E error_{};
  bool ok_ = true;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace vostrel

#define VOSTREL_CONCAT_INNER_(a, b) a##b
#define VOSTREL_CONCAT_(a, b) VOSTREL_CONCAT_INNER_(a, b)

// Returns the error of `expr` (a Result) from the enclosing function.
#define VOSTREL_TRY(expr)                                         \
  do {                                                            \
    auto&& vostrel_try_result_ = (expr);                          \
    if (!vostrel_try_result_.ok())                                \
      return ::vostrel::unexpected(std::move(vostrel_try_result_).error()); \
  } while (0)

// `lhs` = the value of `expr`, or returns its error from the enclosing function.
#define VOSTREL_ASSIGN_OR_RETURN(lhs, expr) \
  VOSTREL_ASSIGN_OR_RETURN_IMPL_(VOSTREL_CONCAT_(vostrel_result_, __LINE__), lhs, expr)
#define VOSTREL_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)        \
  auto tmp = (expr);                                          \
  if (!tmp.ok()) return ::vostrel::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
