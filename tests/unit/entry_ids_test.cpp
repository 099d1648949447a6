/*
 * Checks which spellings of a UUID check_entry_id accepts as an entry id, and that the others give
 * one fixed invalid_input error. It looks at form only; no store is involved.
 */
#include "store/entry_ids.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// Letter case is free in the digits and in the urn:uuid: prefix.
TEST(EntryIdCheck, AcceptsEveryStandardForm) {
    const std::string forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "Urn:Uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
    };
    for (const auto& id : forms) {
        EXPECT_TRUE(check_entry_id(id)) << id;
    }
}

TEST(EntryIdCheck, RefusesMalformedIds) {
    // Braces and the urn prefix need the hyphenated form. The last id is given a length of 37 so
    // that its trailing NUL stays in the string and has to be refused.
    const std::string ids[] = {
        "",
        "not-a-uuid",
        "67e55044-10b1-426f-9247-bb680e5fe0c",    // one digit short
        "67e55044-10b1-426f-9247-bb680e5fe0c80",  // one digit long
        "67e55044-10b1-426f-9247-bb680e5fe0cg",   // not hexadecimal
        "67e5504410b1-426f-9247-bb680e5fe0c8-",   // hyphens misplaced
        "{67e55044-10b1-426f-9247-bb680e5fe0c8",  // unbalanced brace
        "{67e5504410b1426f9247bb680e5fe0c8}",     // braces around the simple form
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
        "uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        " 67e55044-10b1-426f-9247-bb680e5fe0c8",
        std::string("67e55044-10b1-426f-9247-bb680e5fe0c8\0", 37),
    };
    for (const auto& id : ids) {
        auto checked = check_entry_id(id);
        // ASSERT, not EXPECT, because error() may be read only when the check has failed.
        ASSERT_FALSE(checked) << id;
        EXPECT_EQ(checked.error(), AppError(ErrorCode::invalid_input, "Invalid history item ID"));
    }
}

}  // namespace
}  // namespace qm
