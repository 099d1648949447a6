#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_reader.hpp"

namespace qm::json {

// The text of a call's argument object, read once (strictly, see read) when it is made and never
// again: it keeps the text and what the reading found. A member is found by walking the read text
// and is a view into it, so the text is held once, whatever its size, and nothing grows with the
// number of members.
class ObjectText {
  public:
    ObjectText() : ObjectText(std::string("{}")) {}
    // Not explicit: a call's text converts to its argument object wherever a call is made.
    ObjectText(std::string text);
    ObjectText(const char* text) : ObjectText(std::string(text)) {}

    const std::string& text() const { return text_; }
    // Whether the text is JSON whose value is an object.
    bool is_object() const { return error_.empty() && kind_ == Kind::object; }
    // The reader's message when the text is not JSON; empty when it is.
    const std::string& error() const { return error_; }

    // The value of the member `name` (of the last one when the name repeats, as a parsed object
    // would keep it; names compared after their escapes are decoded), or nothing when there is
    // no such member or the value is not an object; the reader's message when the text is not
    // JSON. Valid while this object lives unmoved.
    std::expected<std::optional<Value>, std::string> member(std::string_view name) const;

    friend bool operator==(const ObjectText& object, std::string_view text) {
        return object.text_ == text;
    }

  private:
    std::string text_;
    std::string error_;
    Kind kind_ = Kind::null;
    // Where the value lies in the text, blanks around it left out: offsets, so that a move of the
    // text (which may move a short text's bytes) leaves them right.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace qm::json
