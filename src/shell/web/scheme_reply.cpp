#include "shell/web/scheme_reply.hpp"

#include <memory>

#include "shell/glib/gobject_ptr.hpp"
#include "shell/web/page_taken.hpp"

namespace qm::shell {

namespace {

// What a response's bytes keep until WebKit lets go of them: the text, and the call's slot with
// the view it answers. The slot is let go of once the page's process has taken in what WebKit read
// (when_page_has_taken), so the bound holds for the copies WebKit has queued too; or, should that
// take too long, once the slots' bound on it has run out.
class HeldBody {
  public:
    HeldBody(std::shared_ptr<const std::string> text, CallSlot slot, WebKitWebView* view)
        : text_(std::move(text)), slot_(std::move(slot)) {
        g_weak_ref_init(&view_, view);
        slot_.answered();
    }
    ~HeldBody() {
        text_.reset();
        if (slot_) {
            GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
            when_page_has_taken(view.get(), [slot = std::move(slot_)] {});
        }
        g_weak_ref_clear(&view_);
    }
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;

    const std::string& text() const { return *text_; }

  private:
    std::shared_ptr<const std::string> text_;
    CallSlot slot_;
    GWeakRef view_;
};

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    auto body = std::make_shared<const std::string>(std::move(response.body));
    finish_scheme_request(request, std::move(response), std::move(body), CallSlot());
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response,
                           std::shared_ptr<const std::string> body, CallSlot slot) {
    const auto size = static_cast<gint64>(body->size());
    auto held = std::make_unique<HeldBody>(std::move(body), std::move(slot),
                                           webkit_uri_scheme_request_get_web_view(request));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->text().data(), held->text().size(),
        [](gpointer data) { std::unique_ptr<HeldBody>(static_cast<HeldBody*>(data)); }, held.get());
    (void)held.release();  // owned by the GBytes now
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

std::size_t count_body_stream(GInputStream* stream, std::size_t limit) {
    std::size_t size = 0;
    char buffer[65536];
    while (size <= limit) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    return size;
}

std::string read_body_stream(GInputStream* stream, std::size_t limit) {
    std::string body;
    char buffer[65536];
    while (body.size() <= limit) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) {
            break;
        }
        // The stream tells no length. A body longer than one read gets room for the longest
        // that is read, once: address space, whose pages take memory only as the body fills
        // them, so a large body is never copied to grow.
        if (body.size() >= sizeof buffer && body.capacity() < limit + sizeof buffer) {
            body.reserve(limit + sizeof buffer);
        }
        body.append(buffer, static_cast<std::size_t>(n));
    }
    return body;
}

}  // namespace qm::shell
