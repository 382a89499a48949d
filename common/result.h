// How a step fails, for the hosts and the converter alike: it returns a
// Result, which holds either its value or the failure that says why there
// is none. A failure is made with Fail and passed up as it is:
//
//   Result<std::unique_ptr<Host>> Open(...) {
//     if (!ready) return Fail("the terminal is in use already");
//     return std::make_unique<TerminalHost>(...);
//   }
//   ...
//   Result<std::unique_ptr<Host>> host = Open(...);
//   if (!host) return Fail(host.Error());
//
// The failure is the message for the user by default (a host's), or a type
// of the part's own (the converter's Failure, which carries its exit code
// too: convert/failure.h). A Result that nobody looks at is a warning.
//
// Taking the value of a failed Result is a fault of ours (common/fault.h).
// (std::expected is the same idea; the compilers we build with do not all
// have it yet.)
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/fault.h"

namespace vulqa {

// A failure on its way into a Result of any value type.
template <typename E>
struct Failed {
  E error;
};

template <typename E>
Failed<std::decay_t<E>> Fail(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  // The value, or anything the value is made from (a derived host's pointer).
  template <typename U = T>
    requires std::is_constructible_v<T, U&&>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename U>
    requires std::is_constructible_v<E, U&&>
  Result(Failed<U> failed) : state_(std::in_place_index<1>, std::move(failed.error)) {}
  // A Result of a derived value (a TerminalHost for a Host), as it is.
  template <typename U>
    requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U &&>)
  Result(Result<U, E>&& other)
      : state_(other ? State(std::in_place_index<0>, std::move(other).Take())
                     : State(std::in_place_index<1>, other.Error())) {}

  explicit operator bool() const { return state_.index() == 0; }

  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  T& Value() & {
    if (!*this) ProgrammingFault("the value of a failed Result was asked for");
    return std::get<0>(state_);
  }
  const T& Value() const& {
    if (!*this) ProgrammingFault("the value of a failed Result was asked for");
    return std::get<0>(state_);
  }
  // The value moved out, for a Result that is done with.
  T Take() && { return std::move(Value()); }

  const E& Error() const {
    if (*this) ProgrammingFault("the failure of a Result that holds a value was asked for");
    return std::get<1>(state_);
  }

 private:
  using State = std::variant<T, E>;
  State state_;
};

// A step that gives nothing back but may fail.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename U>
    requires std::is_constructible_v<E, U&&>
  Result(Failed<U> failed) : error_(std::move(failed.error)) {}

  explicit operator bool() const { return !error_.has_value(); }

  const E& Error() const {
    if (*this) ProgrammingFault("the failure of a Result that succeeded was asked for");
    return *error_;
  }

 private:
  std::optional<E> error_;
};

}  // namespace vulqa
