#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/command_call.hpp"
#include "platform/window.hpp"
#include "runtime/pool.hpp"
#include "shell/glib/main_thread.hpp"
#include "shell/web/asset_service.hpp"
#include "shell/web/call_slots.hpp"
#include "shell/web/embedded_assets.hpp"

namespace qm::shell {

// The requests of the page's three schemes, taken on the main thread and finished there.
// `own_view` is the view that shows the program's page: the asset and bridge schemes answer no
// other view. What reads files or large bodies runs as a job of `blocking`; its answer comes back
// to `main_thread`, so the main loop goes on meanwhile.

// "app://localhost/<path>": the page's files from `assets`, an HTML page under `policy`.
void answer_page_request(WebKitURISchemeRequest* request, const EmbeddedAssets& assets,
                         std::span<const std::string> policy);

// "asset://localhost/<path>": a file within `scope`, "$APPDATA" standing for `app_data_dir`, read
// on `blocking`.
void answer_asset_request(WebKitURISchemeRequest* request, WebKitWebView* own_view,
                          const std::shared_ptr<MainThread>& main_thread, rt::Pool& blocking,
                          const AssetScope& scope,
                          const std::expected<std::filesystem::path, std::string>& app_data_dir);

// Where the bridge's calls go, and what they share.
struct BridgeService {
    WebKitWebView* own_view;  // the view that shows the program's page
    std::shared_ptr<MainThread> main_thread;
    rt::Pool& blocking;
    std::shared_ptr<CallSlots> slots;
    std::shared_ptr<Window> caller;  // the window whose view makes the calls
    std::function<void(CommandCall&)> route;
    // The commands that answer at once and tiny: they never wait for a slot.
    std::function<bool(std::string_view)> runs_at_once;
};

// The largest body of a call that runs at once which is read on the main thread; a larger one
// takes the way of every other call.
inline constexpr std::size_t at_once_body_limit = 64u * 1024;

// "ipc://localhost/<command>": a call of a command that runs at once, with a small body, is read,
// checked and routed at once. Any other call waits for one of the bridge's slots, in arrival order,
// or is refused at once when the waiting calls would pass their bounds; once it has a slot its
// body is read and checked on the blocking pool. Back on the main thread, a call that passed the
// bridge's checks goes to `route` as a CommandCall from `caller`, with a responder that finishes
// the request on the main thread, from any thread; a refusal is answered there at once. The slot
// goes with the answer.
void answer_bridge_request(WebKitURISchemeRequest* request, const BridgeService& service);

}  // namespace qm::shell
