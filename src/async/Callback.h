#pragma once

#include <type_traits>

namespace async {

template <class T>
class Task;

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

// A callable that the runtime calls and forgets (subscriptions, signals, timers, posts). A
// callable that returns a Task does not qualify: its lazy task would never run. Hand such work
// to `spawn` inside a plain callback instead.
template <class F, class... Args>
concept PlainCallback = std::is_invocable_v<F&, Args...> &&
    !IsTask<std::remove_cvref_t<std::invoke_result_t<F&, Args...>>>::value;

}  // namespace async
