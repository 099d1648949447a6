/*
 * Wraps one GTK top-level window so that other threads can use it through the main thread. create
 * builds the widget from the configuration and connects its signals, which turn GTK's events into
 * WindowEvents for a single handler. Operations such as show or set_size are posted as actions
 * that keep the window object alive and are skipped once the widget is destroyed. The destroyed_
 * flag ties this together: the destroy signal sets it, and requests, queries and the destructor
 * consult it. It is read and written on the main thread, so it needs no lock.
 */
#include "shell/shell_window.hpp"

#include <cmath>
#include <future>

#include "shell/key_grab_shortcuts.hpp"

namespace qm::shell {

namespace {

WindowError gone() {
    return WindowError{"the window or its event loop is gone"};
}

// Whether the user sees the window: shown, and not minimised. A minimised window counts as hidden,
// so that a toggle brings it back (it has no task-bar entry to do that by).
bool seen(GtkWidget* window) {
    if (gtk_widget_get_visible(window) != TRUE) {
        return false;
    }
    // A window that has not been realised has no GdkWindow and so cannot be minimised; its visible
    // flag alone decides then.
    GdkWindow* surface = gtk_widget_get_window(window);
    return surface == nullptr || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

}  // namespace

// window_ stays empty until create fills it in, which is why the destructor tests it.
ShellWindow::ShellWindow(Key, std::shared_ptr<MainThread> main_thread, std::string label,
                         bool has_web_view)
    : main_thread_(std::move(main_thread)), label_(std::move(label)), has_web_view_(has_web_view) {}

std::shared_ptr<ShellWindow> ShellWindow::create(std::shared_ptr<MainThread> main_thread,
                                                 const WindowConfig& config,
                                                 const std::vector<std::uint8_t>& icon,
                                                 GtkWidget* content, EventHandler on_event) {
    auto window = std::make_shared<ShellWindow>(Key(), std::move(main_thread), config.label,
                                                content != nullptr);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK owns the first reference to a top-level window and drops it on destruction. The
    // reference taken here keeps the pointer valid for later calls and for disconnecting the
    // signals.
    window->window_ = GObjectPtr<GtkWidget>::ref(widget);
    window->on_event_ = std::move(on_event);
    GtkWindow* gtk = GTK_WINDOW(widget);
    gtk_window_set_title(gtk, config.title.c_str());
    gtk_window_set_default_size(gtk, static_cast<int>(std::lround(config.width)),
                                static_cast<int>(std::lround(config.height)));
    // One configured side is enough to set the hint; the other then goes in as 0. A configuration
    // of 400 by 0 limits only the width.
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(std::lround(config.min_width));
        hints.min_height = static_cast<int>(std::lround(config.min_height));
        gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gtk, TRUE);
    if (config.center) {
        gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar ? TRUE : FALSE);
    // The icon must be raw RGBA of 32 by 32 pixels, 4096 bytes. Data of any other length,
    // including none, leaves the window without an icon of its own.
    if (icon.size() == 32 * 32 * 4) {
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
        const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
        // Copied row by row because a pixbuf may pad its rows: source rows are 128 bytes apart,
        // target rows one stride. Row 2 is read from byte 256 and written at twice the stride.
        for (int row = 0; row < 32; ++row) {
            std::copy_n(icon.data() + row * 32 * 4, 32 * 4, pixels + row * stride);
        }
        gtk_window_set_icon(gtk, pixbuf.get());
    }
    if (content != nullptr) {
        gtk_container_add(GTK_CONTAINER(widget), content);
        // Showing a GTK window does not show its child, so the content is made visible here, even
        // when the window itself stays hidden for now.
        gtk_widget_show(content);
    }
    // Connected before the window is first shown, so that the handler also gets the events which
    // showing it causes.
    window->connect_signals();
    if (config.visible) {
        gtk_widget_show(widget);
    }
    return window;
}

// The handlers receive a plain pointer to this object and hold no reference, so the destructor has
// to disconnect them.
void ShellWindow::connect_signals() {
    GtkWidget* widget = window_.get();
    g_signal_connect(widget, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto& self = *static_cast<ShellWindow*>(data);
                         WindowEvent event(WindowEvent::Kind::close_requested);
                         if (self.on_event_) {
                             self.on_event_(self, event);
                         }
                         // TRUE stops GTK's default handling, which would destroy the window.
                         // FALSE lets it go on, and the destroy signal follows.
                         return event.close_prevented() ? TRUE : FALSE;
                     }),
                     this);
    g_signal_connect(widget, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto& self = *static_cast<ShellWindow*>(data);
                         WindowEvent event(WindowEvent::Kind::focused);
                         if (self.on_event_) {
                             self.on_event_(self, event);
                         }
                         // FALSE passes the event on, so GTK still does its own focus handling.
                         return FALSE;
                     }),
                     this);
    g_signal_connect(widget, "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto& self = *static_cast<ShellWindow*>(data);
                         WindowEvent event(WindowEvent::Kind::unfocused);
                         if (self.on_event_) {
                             self.on_event_(self, event);
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& self = *static_cast<ShellWindow*>(data);
                         // GTK may emit destroy more than once for a widget; the flag limits the
                         // handler to one destroyed event. It is set before the handler is called,
                         // so a query made from inside the handler already finds the window gone.
                         if (self.destroyed_) {
                             return;
                         }
                         self.destroyed_ = true;
                         WindowEvent event(WindowEvent::Kind::destroyed);
                         if (self.on_event_) {
                             self.on_event_(self, event);
                         }
                     }),
                     this);
}

// Signals are disconnected first: destroying the widget would otherwise call back into an object
// that is being taken apart. A window ended this way therefore sends no destroyed event. As GTK is
// called here, the last owner has to let go on the main thread.
ShellWindow::~ShellWindow() {
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_.get(), this);
        if (!destroyed_) {
            gtk_widget_destroy(window_.get());
        }
    }
}

// Acts directly instead of posting, so it belongs on the main thread. The destroy signal sets the
// flag, which makes a second call do nothing.
void ShellWindow::destroy() {
    if (!destroyed_) {
        gtk_widget_destroy(window_.get());
    }
}

// Success means that the action was accepted, not that it has taken effect: called from another
// thread, the window may still be destroyed before the action runs, which then does nothing.
std::expected<void, WindowError> ShellWindow::request(
    std::move_only_function<void(ShellWindow&)> action) {
    auto posted =
        main_thread_->post([self = shared_from_this(), action = std::move(action)]() mutable {
            if (!self->destroyed_) {
                action(*self);
            }
        });
    // The thread is tested before the flag, so that other threads never read destroyed_, which the
    // main thread may be changing.
    if (!posted || (main_thread_->is_current() && destroyed_)) {
        return std::unexpected(gone());
    }
    return {};
}

std::expected<bool, WindowError> ShellWindow::is_visible() {
    // The main thread has to answer directly: waiting for a posted query would block the very
    // thread that is to run it.
    if (main_thread_->is_current()) {
        if (destroyed_) {
            return std::unexpected(gone());
        }
        return seen(window_.get());
    }
    // An empty optional stands for a destroyed window, which keeps that case apart from a hidden
    // one.
    std::promise<std::optional<bool>> answer;
    auto future = answer.get_future();
    const bool posted =
        main_thread_->post([self = shared_from_this(), answer = std::move(answer)]() mutable {
            answer.set_value(self->destroyed_ ? std::nullopt
                                              : std::optional(seen(self->window_.get())));
        });
    if (!posted) {
        return std::unexpected(gone());
    }
    try {
        // Blocks until the main thread has run the query, so the caller must not hold anything the
        // main thread is waiting for. If the task is discarded unrun, its promise goes with it and
        // get throws.
        const auto visible = future.get();
        if (!visible) {
            return std::unexpected(gone());
        }
        return *visible;
    } catch (const std::future_error&) {
        // The loop ended before it got to the query.
        return std::unexpected(gone());
    }
}

std::expected<void, WindowError> ShellWindow::hide() {
    return request([](ShellWindow& self) { gtk_widget_hide(self.window_.get()); });
}

std::expected<void, WindowError> ShellWindow::show() {
    return request([](ShellWindow& self) { gtk_widget_show(self.window_.get()); });
}

std::expected<void, WindowError> ShellWindow::set_focus(std::uint32_t event_time) {
    // The time travels with the request: a request posted from another thread runs after the
    // event that asked for it has been handled.
    return request([event_time](ShellWindow& self) {
        // The window manager uses the time to judge whether a focus request is newer than the
        // user's last action. Without an event time, one is looked up when the action runs, on the
        // main thread. Presenting also shows a hidden window.
        gtk_window_present_with_time(self.gtk_window(), event_time != no_event_time
                                                            ? event_time
                                                            : user_action_time(self.window_.get()));
    });
}

std::expected<void, WindowError> ShellWindow::unmaximize() {
    return request([](ShellWindow& self) { gtk_window_unmaximize(self.gtk_window()); });
}

std::expected<void, WindowError> ShellWindow::set_size(double width, double height) {
    // Checked before posting, so the caller learns of a bad size at once. NaN needs the isfinite
    // test because every comparison with it is false. The upper bound keeps the conversion to int
    // in range. The limits apply before rounding: 0.9 is refused although it would round to 1,
    // while 1.4 passes and becomes 1.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1e6 ||
        height > 1e6) {
        return std::unexpected(WindowError{"invalid window size"});
    }
    // GTK sizes are logical pixels: the display's scale is applied by GDK.
    const int w = static_cast<int>(std::lround(width));
    const int h = static_cast<int>(std::lround(height));
    return request([w, h](ShellWindow& self) { gtk_window_resize(self.gtk_window(), w, h); });
}

}  // namespace qm::shell
