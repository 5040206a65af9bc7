#pragma once
// Propagation of failed results.
//
// DIDIZ_TRY(expr) evaluates `expr`, a std::expected. On success it yields the
// value (moved out); on failure it returns the error from the enclosing function.
// DIDIZ_TRY_VOID(expr) does the same for results whose value is not wanted
// (std::expected<void, E> included). The coroutine forms DIDIZ_CO_TRY and
// DIDIZ_CO_TRY_VOID use co_return instead.
//
// The enclosing function returns std::expected<T, F>. When F is the error type
// of `expr` the error passes unchanged; when F is constructible from it, it is
// constructed; otherwise a conversion found by argument-dependent lookup is
// called:
//
//   F didiz_convert_error(E&& error, std::type_identity<F>);
//
// declared beside E or F, so that a lower component's error becomes the
// caller's in one place (say MetaError into QuotaError).
//
// These are GCC/Clang statement expressions; they are used only where a whole
// statement or initialiser is the result.

#include <expected>
#include <type_traits>
#include <utility>

namespace didiz::core {

// A failed result's error on its way out of a function, converted to the
// caller's error type on return.
template <class E>
struct PropagatedError {
  E error;

  template <class T, class F>
  operator std::expected<T, F>() && {
    if constexpr (std::is_same_v<E, F>) {
      return std::unexpected<F>(std::move(error));
    } else if constexpr (std::is_constructible_v<F, E&&>) {
      return std::unexpected<F>(F(std::move(error)));
    } else {
      return std::unexpected<F>(didiz_convert_error(std::move(error), std::type_identity<F>{}));
    }
  }
};

template <class E>
PropagatedError<std::decay_t<E>> propagate_error(E&& error) {
  return PropagatedError<std::decay_t<E>>{std::forward<E>(error)};
}

}  // namespace didiz::core

#define DIDIZ_TRY(expr)                                                                   \
  ({                                                                                      \
    auto didiz_try_result_ = (expr);                                                      \
    if (!didiz_try_result_)                                                               \
      return ::didiz::core::propagate_error(std::move(didiz_try_result_).error());        \
    std::move(*didiz_try_result_);                                                        \
  })

#define DIDIZ_TRY_VOID(expr)                                                              \
  do {                                                                                    \
    auto didiz_try_result_ = (expr);                                                      \
    if (!didiz_try_result_)                                                               \
      return ::didiz::core::propagate_error(std::move(didiz_try_result_).error());        \
  } while (false)

#define DIDIZ_CO_TRY(expr)                                                                \
  ({                                                                                      \
    auto didiz_try_result_ = (expr);                                                      \
    if (!didiz_try_result_)                                                               \
      co_return ::didiz::core::propagate_error(std::move(didiz_try_result_).error());     \
    std::move(*didiz_try_result_);                                                        \
  })

#define DIDIZ_CO_TRY_VOID(expr)                                                           \
  do {                                                                                    \
    auto didiz_try_result_ = (expr);                                                      \
    if (!didiz_try_result_)                                                               \
      co_return ::didiz::core::propagate_error(std::move(didiz_try_result_).error());     \
  } while (false)
