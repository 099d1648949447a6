#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/web/scheme_response.hpp"

namespace qm::shell {

// Answers a custom-scheme request with `response` (status, content type, headers, body, the body
// handed over without a copy). Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// The request's body, read up to `limit` + 1 bytes (so an oversized body shows as such).
std::string read_request_body(WebKitURISchemeRequest* request, std::size_t limit);

}  // namespace qm::shell
