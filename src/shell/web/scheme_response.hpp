#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qm::shell {

// One answer of a custom URI scheme before it becomes a WebKit response.
struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static SchemeResponse text(int status, std::string body) {
        return {status, "text/plain; charset=utf-8", std::move(body), {}};
    }
    static SchemeResponse json(int status, std::string body) {
        return {status, "application/json", std::move(body), {}};
    }
};

}  // namespace qm::shell
