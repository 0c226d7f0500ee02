#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QAbstractButton;
class QWidget;

// Every call of the services runs through here: on one long-lived worker
// thread (the only user of the connection while it runs), under a wait
// cursor, with user input to every window of the process blocked, while the
// user-interface thread keeps painting in a local event loop. The caller
// waits for the result, so calls stay synchronous and no command can start
// while one runs. A call made from inside a call runs inline.
class ServerCall {
public:
    template <class F>
    static auto run(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            runJob([&] { fn(); });
        } else {
            std::optional<R> result;
            runJob([&] { result.emplace(fn()); });
            return std::move(*result);
        }
    }

    // True while a call is in progress.
    static bool running();
    // True on the worker thread.
    static bool onWorker();
    // A widget (with its children) that stays usable during a call, such as
    // a Cancel button.
    // Mouse input reaches such a widget along the platform's path (the
    // window first); key input when it has the focus.
    static void allowDuringCall(QWidget* widget);
    // A live button that Escape presses during a call (while it is shown
    // and enabled); Escape is kept from everything else meanwhile.
    static void pressOnEscape(QAbstractButton* button);
    // What stops the call under way when the user asks (the document shuts
    // its connection down); empty for nothing.
    static void setCanceller(std::function<void()> canceller);
    // Stops the call under way at the user's request.
    static void cancel();

private:
    static void runJob(const std::function<void()>& job);
};
