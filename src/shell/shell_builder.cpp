#include "shell/shell_builder.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/desktop_application.hpp"
#include "x11/pasteboard.hpp"

namespace qm::shell {

namespace {

class NoKeySynthesisers final : public KeySynthesiserFactory {
  public:
    std::expected<std::unique_ptr<KeySynthesiser>, KeyEventError> create() override {
        return std::unexpected(KeyEventError{"no key synthesiser was given to the application"});
    }
};

std::vector<std::string> process_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return arguments;
}

// GTK is set up once per process; a failure (no display) may be retried by a later build.
bool open_display() {
    static bool opened = false;
    if (!opened) {
        opened = gtk_init_check(nullptr, nullptr) == TRUE;
    }
    return opened;
}

}  // namespace

void ShellApplication::run_and_exit(RunEventHandler on_run_event) {
    std::exit(run(std::move(on_run_event)));
}

struct ShellBuilder::Parts {
    explicit Parts(rt::Runtime& r) : runtime(r) {}
    rt::Runtime& runtime;
    ApplicationParts application;
};

ShellBuilder::ShellBuilder(rt::Runtime& runtime) : parts_(std::make_unique<Parts>(runtime)) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    parts_->application.plugins.push_back(std::move(plugin));
    return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
    parts_->application.setup = std::move(hook);
    return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
    parts_->application.on_window_event = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::on_command(CommandHandler handler) {
    parts_->application.on_command = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::key_synthesisers(std::unique_ptr<KeySynthesiserFactory> factory) {
    parts_->application.key_synthesisers = std::move(factory);
    return *this;
}

ShellBuilder& ShellBuilder::pasteboards(std::shared_ptr<PasteboardProvider> provider) {
    parts_->application.pasteboards = std::move(provider);
    return *this;
}

ShellBuilder& ShellBuilder::arguments(std::vector<std::string> arguments) {
    parts_->application.arguments = std::move(arguments);
    return *this;
}

ShellBuilder& ShellBuilder::automation(std::string browser_name) {
    parts_->application.automation_browser = std::move(browser_name);
    return *this;
}

std::expected<std::unique_ptr<ShellApplication>, BuildError> ShellBuilder::build(
    AppContext context) && {
    if (!open_display()) {
        return std::unexpected(BuildError{BuildError::Kind::failed, "cannot open the display"});
    }
    auto& parts = parts_->application;
    if (!parts.key_synthesisers) {
        parts.key_synthesisers = std::make_unique<NoKeySynthesisers>();
    }
    if (!parts.pasteboards) {
        parts.pasteboards = std::make_shared<x11::PasteboardProvider>();
    }
    if (parts.arguments.empty()) {
        parts.arguments = process_arguments();
    }
    auto application =
        std::make_unique<DesktopApplication>(parts_->runtime, std::move(context), std::move(parts));
    if (auto started = application->initialise_plugins(); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return application;
}

}  // namespace qm::shell
