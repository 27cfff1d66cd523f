// A value or the plain human-readable text of why there is none: the one result type
// of every fallible operation in dispatch/, vault/ and telemetry/. Failures travel as
// strings, never as codes or exceptions. `Expected<Done>` is an operation with no value.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace corvella {

struct Done {};

struct Failure {
  std::string message;
};

template <class T>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace corvella
