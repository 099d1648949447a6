#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "platform/application.hpp"
#include "platform/command_call.hpp"
#include "store/retention.hpp"
#include "store/settings.hpp"
#include "util/call_arguments.hpp"

namespace qm {

// The inputs a command takes, each named by its key: JSON arguments of the call, shared states
// of the registry, and the window whose web view made the call.
struct TextArgument {
    using Value = std::string;
    std::string_view key;
};
struct BooleanArgument {
    using Value = bool;
    std::string_view key;
};
struct TextListArgument {
    using Value = std::vector<std::string>;
    std::string_view key;
};
struct SettingsArgument {
    using Value = Settings;
    std::string_view key;
};
struct RetentionArgument {
    using Value = Retention;
    std::string_view key;
};
template <class T>
struct SharedState {
    using Value = std::shared_ptr<T>;
    std::string_view key;
};
struct CallingWindow {
    using Value = std::shared_ptr<Window>;
};

// One call on its way through a command: the inputs it takes, in the order of its parameters,
// and the one answer it gives through the call's responder.
class Invocation {
  public:
    Invocation(Application& app, CommandCall& call) : app_(app), call_(call) {}

    Application& app() { return app_; }

    // Takes the inputs in the order given. The first one that cannot be taken ends it: the call
    // is refused with the shell's text for that input (util/call_arguments.hpp), the inputs after
    // it are not taken, and nothing is answered.
    template <class... Inputs>
    std::optional<std::tuple<typename Inputs::Value...>> take(const Inputs&... inputs) {
        std::tuple<std::optional<typename Inputs::Value>...> taken;
        bool complete = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((complete = complete && take_one(inputs, std::get<I>(taken))), ...);
        }
        (std::index_sequence_for<Inputs...>{});
        if (!complete) {
            return std::nullopt;
        }
        return std::apply(
            [](auto&... values) {
                return std::tuple<typename Inputs::Value...>(std::move(*values)...);
            },
            taken);
    }

    // The answers; only the first one given reaches the page.
    void refuse(std::string text);
    void resolve(std::string json);
    // A text that other calls' answers may share (Responder::resolve_shared).
    void resolve_shared(std::shared_ptr<const std::string> json);
    void reject(const AppError& error);
    // Null on success, else the error record.
    void answer(const std::expected<void, AppError>& outcome);

  private:
    template <class Input>
    bool take_one(const Input& input, std::optional<typename Input::Value>& slot) {
        auto value = get(input);
        if (!value) {
            refuse(std::move(value.error()));
            return false;
        }
        slot.emplace(std::move(*value));
        return true;
    }

    std::expected<std::string, std::string> get(const TextArgument& input);
    std::expected<bool, std::string> get(const BooleanArgument& input);
    std::expected<std::vector<std::string>, std::string> get(const TextListArgument& input);
    std::expected<Settings, std::string> get(const SettingsArgument& input);
    std::expected<Retention, std::string> get(const RetentionArgument& input);
    std::expected<std::shared_ptr<Window>, std::string> get(const CallingWindow& input);
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> get(const SharedState<T>& input) {
        auto found = app_.handle().state<T>();
        if (found == nullptr) {
            return std::unexpected(state_not_managed_text(call_.name, input.key));
        }
        return found;
    }

    Application& app_;
    CommandCall& call_;
};

}  // namespace qm
