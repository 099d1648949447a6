#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/web/call_slots.hpp"
#include "shell/web/scheme_response.hpp"

namespace qm::shell {

// Answers a custom-scheme request with `response` (status, content type, headers, body, the body
// handed over without a copy). Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// The same with `body` in place of the response's own: a text that other responses may share (one
// answer given to several calls), which WebKit reads in place. The text and `slot` are kept until
// WebKit has read the whole body or dropped the request; the text goes first.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response,
                           std::shared_ptr<const std::string> body, CallSlot slot);

// A request's body from its stream (webkit_uri_scheme_request_get_http_body), read in blocks of
// 64 KiB until it ends or has passed `limit` bytes: an oversized body shows as longer than
// `limit`, read to at most `limit` + 64 KiB. Blocking: from any thread, while the request lives;
// the stream is released on the main thread.
std::string read_body_stream(GInputStream* stream, std::size_t limit);

// The size of the body in `stream`, read through in blocks of 64 KiB and dropped, up to the first
// block that passes `limit`: a body longer than `limit` shows as longer, read to at most `limit` +
// 64 KiB.
std::size_t count_body_stream(GInputStream* stream, std::size_t limit);

}  // namespace qm::shell
