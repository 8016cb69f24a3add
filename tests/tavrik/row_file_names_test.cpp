// File names in the result rows: valid UTF-8 written as today, anything
// else in a form that JSON readers accept and that gives the bytes back.

#include <gtest/gtest.h>

#include <string>

#include "results/row_file_names.h"

namespace {

struct name_case {
  const char* what;
  std::string bytes;
  bool plain;  // written as a plain string
};

const name_case name_cases[] = {
    {"ascii with a percent sign", "out/a%41_001.img", true},
    {"valid two- and four-byte sequences", "caf\xc3\xa9_\xf0\x9f\x98\x80.img", true},
    {"a lone 0xff", "bad\xffname.img", false},
    {"a percent sign beside a bad byte", "%41\xfe%.img", false},
    {"an overlong slash", "a\xc0\xaf" "b.img", false},
    {"a surrogate's encoding", "s\xed\xa0\x80.img", false},
    {"a cut sequence at the end", "x.img\xe2\x82", false},
    {"a control byte and a bad byte", "t\x01\x80.img", false},
};

TEST(RowFileNames, EveryNameComesBackByteForByte) {
  for (const name_case& c : name_cases) {
    SCOPED_TRACE(c.what);
    const std::string text = row_file_name_text(c.bytes);
    if (c.plain) {
      EXPECT_EQ(text, nlohmann::json(c.bytes).dump());
    }
    // The line a reader sees parses strictly (no replaced bytes, no lone
    // surrogate escapes) and holds the name's own bytes.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed.is_string(), c.plain) << text;
    std::string bytes;
    ASSERT_TRUE(row_file_name_bytes(parsed, bytes)) << text;
    EXPECT_EQ(bytes, c.bytes);
  }
  EXPECT_EQ(row_file_name_text("bad\xffname.img"), R"({"percent_encoded":"bad%FFname.img"})");
}

TEST(RowFileNames, ValuesThatAreNoNameAreRefused) {
  const char* const values[] = {R"(null)", R"(7)", R"([])", R"({})",
                                R"({"percent_encoded":"a%F"})", R"({"percent_encoded":"a%GG"})",
                                R"({"percent_encoded":"a","x":1})", R"({"percent_encoded":3})"};
  for (const char* value : values) {
    std::string bytes;
    EXPECT_FALSE(row_file_name_bytes(nlohmann::json::parse(value), bytes)) << value;
  }
}

}  // namespace
