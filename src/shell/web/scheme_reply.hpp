#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/web/scheme_response.hpp"

namespace qm::shell {

// Answers a custom-scheme request with `response` (status, content type, headers, body, the body
// handed over without a copy). Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// The request's body, read in blocks of 64 KiB until it ends or has passed `limit` bytes: an
// oversized body shows as longer than `limit`, read to at most `limit` + 64 KiB.
std::string read_request_body(WebKitURISchemeRequest* request, std::size_t limit);

}  // namespace qm::shell
