/*
 * Result keeps a T at variant index 0 or an Error at index 1, while Result<void> keeps only a flag
 * and a text. Both outcomes convert implicitly, so a function returns a plain value or fail(...)
 * directly. Callers test ok() before reading value() or error().
 */
#pragma once
// A value or an error sentence. Errors cross threads and the page boundary
// only in this form, so a command can never leak an exception.
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace zorvane {

struct Error {
  std::string message;
};

template <typename... Args>
Error fail(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error err) : state_(std::in_place_index<1>, std::move(err)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Throws std::bad_variant_access when the result holds an error.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // Moves the value out; the Result still reports ok() afterwards.
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Throws on a success, unlike Result<void>, which then gives an empty text.
  const std::string& error() const { return std::get<1>(state_).message; }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Makes `return {};` mean success.
  Result() = default;
  Result(Unit) {}
  Result(Error err) : error_(std::move(err.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  // Kept apart from the text, so an error with an empty message still counts as failure.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace zorvane
