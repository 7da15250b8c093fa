#pragma once
// Racing awaitables: first_of runs operations concurrently and keeps the one
// that ends first.

#include <array>
#include <asio.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvane::async {

// The result of an awaitable<T> as a value: std::monostate for void.
template <class T>
using Completed = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

template <class T>
asio::awaitable<std::optional<Completed<T>>> completed(asio::awaitable<T> operation) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(operation);
    co_return std::monostate();
  } else {
    co_return co_await std::move(operation);
  }
}

// Picks the winner out of parallel_group's result (order, exception0, result0, exception1, ...).
// One function per index, chosen by the order, so that no half-built result exists
// (GCC 12 takes an empty optional of a variant holding a bool for uninitialised).
template <class Variant, class Results, std::size_t... I>
Variant winner(Results& results, std::index_sequence<I...>) {
  using Pick = Variant (*)(Results&);
  constexpr std::array<Pick, sizeof...(I)> picks = {+[](Results& r) -> Variant {
    if (std::exception_ptr error = std::get<1 + 2 * I>(r)) std::rethrow_exception(error);
    return Variant(std::in_place_index<I>, std::move(*std::get<2 + 2 * I>(r)));
  }...};
  return picks[std::get<0>(results)[0]](results);
}

}  // namespace detail

// Runs the operations concurrently on the caller's executor. When the first one
// ends, the others are cancelled and awaited until they have ended too; then the
// result is that of the first one, at its own index of the variant. If the first
// one ended with an exception, it is rethrown. Cancelling first_of cancels them all.
template <class... T>
asio::awaitable<std::variant<Completed<T>...>> first_of(asio::awaitable<T>... operations) {
  static_assert(sizeof...(T) >= 2, "first_of races two operations or more");
  auto executor = co_await asio::this_coro::executor;
  auto results =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::completed(std::move(operations)), asio::experimental::deferred)...)
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return detail::winner<std::variant<Completed<T>...>>(results, std::index_sequence_for<T...>());
}

}  // namespace halvane::async
