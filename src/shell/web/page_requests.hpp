#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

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

// "ipc://localhost/<command>": the call waits for one of the bridge's `slots`;
// then its body is read and checked on `blocking`; back on `main_thread`, a call that passed the
// bridge's checks goes to `route` as a CommandCall from `caller`, with a responder that finishes
// the request on `main_thread`, from any thread; a refusal is answered there at once. The slot
// goes with the answer.
void answer_bridge_request(WebKitURISchemeRequest* request, WebKitWebView* own_view,
                           const std::shared_ptr<MainThread>& main_thread, rt::Pool& blocking,
                           const std::shared_ptr<CallSlots>& slots, std::shared_ptr<Window> caller,
                           std::function<void(CommandCall&)> route);

}  // namespace qm::shell
