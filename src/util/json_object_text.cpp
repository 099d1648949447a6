/*
 * Reads a call's text once in the constructor, then answers each lookup by walking the accepted
 * value from its stored offsets.
 */
#include "util/json_object_text.hpp"

#include <utility>

namespace qm::json {

ObjectText::ObjectText(std::string text) : text_(std::move(text)) {
    // Reads the member, not the parameter, so that the offsets below are measured within text_.
    const auto value = read(text_);
    if (!value) {
        error_ = value.error();
        return;
    }
    kind_ = value->kind();
    begin_ = static_cast<std::size_t>(value->text().data() - text_.data());
    end_ = begin_ + value->text().size();
}

std::expected<std::optional<Value>, std::string> ObjectText::member(std::string_view name) const {
    if (!error_.empty()) {
        return std::unexpected(error_);
    }
    std::optional<Value> found;
    if (kind_ != Kind::object) {
        return found;
    }
    Children members(Value(kind_, std::string_view(text_).substr(begin_, end_ - begin_)));
    while (const auto member = members.next()) {
        if (string_equals(*member->name, name)) {
            // The walk goes on after a match: {"a":1,"a":2} yields 2.
            found = member->value;
        }
    }
    return found;
}

}  // namespace qm::json
