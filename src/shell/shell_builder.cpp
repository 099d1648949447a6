#include "shell/shell_builder.hpp"

#include <gtk/gtk.h>

#include "shell/desktop_application.hpp"
#include "shell/shell_plugins.hpp"
#include "x11/error_handlers.hpp"

namespace qm::shell {

namespace {

class NoKeySynthesisers final : public KeySynthesiserFactory {
  public:
    std::expected<std::unique_ptr<KeySynthesiser>, KeyEventError> create() override {
        return std::unexpected(KeyEventError{"no key synthesiser was given to the application"});
    }
};

class NoPasteboards final : public PasteboardProvider {
  public:
    std::shared_ptr<Pasteboard> general_pasteboard() override { return nullptr; }
};

// GTK is set up once per process; a failure (no display) may be retried by a later build. GDK
// is held to its X11 backend: in a Wayland session the program runs through XWayland, since its
// key grabs, pasteboard and key synthesiser are X11 clients. The X error traps' handlers go in
// place as soon as GDK has installed its own, before any other thread opens a connection.
bool open_display() {
    static bool opened = false;
    if (!opened) {
        gdk_set_allowed_backends("x11");
        opened = gtk_init_check(nullptr, nullptr) == TRUE;
        if (opened) {
            x11::install_error_handlers();
        }
    }
    return opened;
}

}  // namespace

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

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<GlobalShortcutPlugin> plugin) {
    parts_->application.shortcuts = plugin.get();
    return this->plugin(std::unique_ptr<Plugin>(std::move(plugin)));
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

ShellBuilder& ShellBuilder::on_command(CommandHandler handler,
                                       std::function<bool(std::string_view)> runs_at_once) {
    parts_->application.on_command = std::move(handler);
    parts_->application.runs_at_once = std::move(runs_at_once);
    return *this;
}

ShellBuilder& ShellBuilder::bridge_bounds(CallBounds bounds) {
    parts_->application.bridge_bounds = bounds;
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

ShellBuilder& ShellBuilder::exit_signals(session::ExitSignals signals) {
    parts_->application.exit_signals = signals;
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
    auto& parts = parts_->application;
    if (!parts.key_synthesisers) {
        parts.key_synthesisers = std::make_unique<NoKeySynthesisers>();
    }
    if (!parts.pasteboards) {
        parts.pasteboards = std::make_shared<NoPasteboards>();
    }
    auto application =
        std::make_unique<DesktopApplication>(parts_->runtime, std::move(context), std::move(parts));
    // A second launch hands over before it pays for the display (and works without one).
    if (auto started = application->initialise_plugins(); !started) {
        return std::unexpected(std::move(started.error()));
    }
    if (!open_display()) {
        return std::unexpected(BuildError{BuildError::Kind::failed, "cannot open the display"});
    }
    return application;
}

}  // namespace qm::shell
