#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/argument_decoding.hpp"
#include "error/app_error.hpp"
#include "platform/application.hpp"
#include "platform/command_call.hpp"
#include "store/retention.hpp"
#include "store/settings.hpp"

namespace qm {

// The shell's refusals of a call whose inputs cannot be taken: plain texts, not error records.
std::string invalid_arguments_text(std::string_view command, std::string_view key,
                                   std::string_view message);
std::string missing_key_message(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view command, std::string_view key);

// One call on its way through a command. The command takes its inputs in the order of its
// parameters (JSON arguments by key, shared states, the calling window, the application); taking
// one fails with the refusal text that the command then answers with, so the inputs after a
// failing one are never taken. The answer is given once, through the call's responder.
class Invocation {
  public:
    Invocation(Application& app, CommandCall& call) : app_(app), call_(call) {}

    Application& app() { return app_; }

    std::expected<std::string, std::string> string_argument(std::string_view key);
    std::expected<bool, std::string> boolean_argument(std::string_view key);
    std::expected<std::vector<std::string>, std::string> string_list_argument(std::string_view key);
    std::expected<Settings, std::string> settings_argument(std::string_view key);
    std::expected<Retention, std::string> retention_argument(std::string_view key);

    // The state registered under type T; `key` names it in the refusal.
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> state(std::string_view key) {
        auto found = app_.handle().state<T>();
        if (found == nullptr) {
            return std::unexpected(state_not_managed_text(call_.name, key));
        }
        return found;
    }

    // The window whose web view made the call.
    std::expected<std::shared_ptr<Window>, std::string> calling_window();

    // The answers; only the first one given reaches the page.
    void refuse(std::string text);
    void resolve(std::string json);
    void reject(const AppError& error);
    // Null on success, else the error record.
    void answer(const std::expected<void, AppError>& outcome);

  private:
    template <class T, class Decode>
    std::expected<T, std::string> argument(std::string_view key, Decode decode);

    Application& app_;
    CommandCall& call_;
    std::optional<ArgumentObject> arguments_;  // read when the first argument is taken
};

}  // namespace qm
