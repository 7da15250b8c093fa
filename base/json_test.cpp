/*
 * Pins down the behaviour of the JSON helpers: what parse refuses and where it places the error,
 * what typed reads return or report, how values are dumped, and how broken UTF-8 is replaced. The
 * parse and UTF-8 tests run tables of inputs and expected results. The reader tests share one
 * document whose values sit on and just past the integer limits, so its contents and the expected
 * error texts must change together.
 */
#include "base/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace halvane::json {
namespace {

using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// U+FFFD, the replacement character, spelled as UTF-8 bytes so that it does not depend on the
// source encoding.
const std::string kFffd = "\xEF\xBF\xBD";

// nested(2) is "[[]]": the innermost array is empty, so depth equals the number of arrays.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The cause is a matcher so that a case can fix the whole text, or only the start where the rest
// of a syntax message is left open.
struct ParseFailure {
  std::string name;
  std::string text;
  ::testing::Matcher<std::string> cause;
};

// A failure has two layers: the outer description is the same for each case, and the detail sits
// in its cause.
TEST(JsonParse, RefusesWhatIsNotExactlyOneWellFormedValue) {
  // The outermost array is level 1 at "$", so level 128 is reached after 127 steps of "[0]". The
  // error for 129 levels names this array, the deepest one allowed, and not the one inside it.
  std::string deepest = "$";
  for (int i = 0; i < 127; ++i) deepest += "[0]";
  const ParseFailure cases[] = {
      {"duplicate at top", R"({"a":1,"b":{},"a":3})", Eq(R"(duplicate key "a" at $)")},
      {"duplicate nested", R"({"brand_name":1,"killswitch":{"brand_name":1,"brand_name":2}})",
       Eq(R"(duplicate key "brand_name" at $.killswitch)")},
      {"duplicate in array element", R"({"peers":[{"k":1},{"k":1,"k":1}]})",
       Eq(R"(duplicate key "k" at $.peers[1])")},
      {"duplicate under odd key", R"({"a b":{"k":1,"k":2}})", Eq(R"(duplicate key "k" at $["a b"])")},
      {"trailing text", "{}\n\n x", Eq("trailing characters at line 3 column 2")},
      {"second value", "1 2", Eq("trailing characters at line 1 column 3")},
      {"trailing comma in object", R"({"a":1,})", StartsWith("syntax error at line 1 column 8: ")},
      {"trailing comma in array", "[1,]", StartsWith("syntax error at line 1 column 4: ")},
      {"empty text", "", StartsWith("syntax error at line 1 column 1: ")},
      {"only white space", " \n", StartsWith("syntax error at line 2 column 1: ")},
      {"invalid UTF-8 in string", "[\"ab\xC3(\"]",
       AllOf(StartsWith("syntax error at line 1 column 6: "), HasSubstr("ill-formed UTF-8"))},
      {"invalid UTF-8 in key", "{\"\xFF\":1}", HasSubstr("ill-formed UTF-8")},
      {"byte order mark", "\xEF\xBB\xBF{}", Eq("byte order mark at line 1 column 1")},
      {"number beyond double", R"({"x":[1e400]})", Eq("number out of range at $.x")},
      {"too deep", nested(129), Eq("nesting deeper than 128 at " + deepest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = parse(c.text);
    // Stops the test if the text was accepted, because the lines below read error(), which needs a
    // failed result. The trace above names the case.
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().description(), "Invalid JSON");
    ASSERT_NE(value.error().cause(), nullptr);
    EXPECT_THAT(value.error().cause()->description(), c.cause);
  }
}

// The bad byte sits inside the value, right after the secret text, where a message quoting the
// last token read would repeat both.
TEST(JsonParse, ErrorTextKeepsNoPartOfTheInputButKeys) {
  const auto value = parse("{\"password\":\"hunter2\xC3(\"}");
  ASSERT_FALSE(value.has_value());
  EXPECT_THAT(value.error().to_string(), Not(HasSubstr("hunter2")));
  EXPECT_THAT(value.error().to_string(), Not(HasSubstr("\xC3")));
}

// Equal keys in different objects are no duplicates, as "z" and "k" show. The object and its 126
// arrays make 127 levels, within the limit of 128. White space around the value is accepted.
TEST(JsonParse, AcceptsOneValueAndKeepsOrderAndNumberKinds) {
  const auto value = parse(
      " \n{\"z\":1,\"a\":{\"z\":2},\"list\":[{\"k\":1},{\"k\":2}],\"u\":18446744073709551615,"
      "\"s\":-9223372036854775808,\"f\":99999999999999999999,\"deep\":" +
      nested(126) + "}\r\n\t");
  ASSERT_TRUE(value.has_value()) << value.error().to_string();
  // "z" is first in the text but would come after "a" in a sorted object.
  EXPECT_EQ(value->begin().key(), "z");
  EXPECT_TRUE((*value)["u"].is_number_unsigned());
  EXPECT_EQ((*value)["s"].get<std::int64_t>(), INT64_MIN);
  // 99999999999999999999 does not fit in 64 bits, so it is kept as a float instead of being
  // refused.
  EXPECT_TRUE((*value)["f"].is_number_float());
  EXPECT_EQ(dump_compact((*value)["a"]), R"({"z":2})");
}

// Pairs of neighbours test the ranges: 4294967295 is the largest uint32_t and 4294967296 is one
// too many, as are 65535 and 65536 for uint16_t.
constexpr const char* kDocument = R"({
  "name": "Halvane", "on": true, "nothing": null,
  "pid": 4294967295, "big": 4294967296, "port": 65535, "high": 65536, "max": 18446744073709551615,
  "neg": -1, "min": -9223372036854775808, "frac": 1.5, "exp": 1e3, "huge": 99999999999999999999,
  "domains": ["a", "b"], "mixed": ["a", 2],
  "killswitch": {"enabled": false, "rules": {"x": 1}},
  "peers": [{"port": 1}, {"port": 70000}], "items": [{}, 3],
  "odd key": {"v": "x"}
})";

class JsonReader : public ::testing::Test {
 protected:
  // Built afresh for each test. If the document could not be read, value() would throw and fail
  // the test before its body runs.
  ObjectReader reader = read_object(kDocument).value();
};

using R = const ObjectReader&;

// The fixed text for success makes a read that should have failed show up as a plain mismatch,
// without calling error() on a good result.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(no error)" : result.error().to_string();
}

TEST_F(JsonReader, ErrorsNameThePathAndTheProblem) {
  struct Case {
    // Hiding the type behind a function returning a string lets one table hold reads of different
    // T.
    std::function<std::string(const ObjectReader&)> read;
    std::string error;
  };
  // Integers appear in errors as in the document, but floats appear as the dump writes them: 1e3
  // becomes 1000.0 and 99999999999999999999 becomes 1e+20.
  const Case cases[] = {
      {[](R r) { return error_of(r.get<std::string>("absent")); }, "$.absent: missing"},
      {[](R r) { return error_of(r.get<std::string>("on")); }, "$.on: expected string, found boolean"},
      {[](R r) { return error_of(r.get_optional<std::string>("on")); },
       "$.on: expected string, found boolean"},
      {[](R r) { return error_of(r.get<std::string>("nothing")); }, "$.nothing: expected string, found null"},
      {[](R r) { return error_of(r.get<bool>("name")); }, "$.name: expected boolean, found string"},
      {[](R r) { return error_of(r.get<double>("name")); }, "$.name: expected number, found string"},
      {[](R r) { return error_of(r.get<std::uint32_t>("big")); },
       "$.big: expected unsigned 32-bit integer, found 4294967296"},
      {[](R r) { return error_of(r.get<std::uint16_t>("high")); },
       "$.high: expected unsigned 16-bit integer, found 65536"},
      {[](R r) { return error_of(r.get<std::uint64_t>("neg")); },
       "$.neg: expected unsigned 64-bit integer, found -1"},
      {[](R r) { return error_of(r.get<std::int64_t>("max")); },
       "$.max: expected signed 64-bit integer, found 18446744073709551615"},
      {[](R r) { return error_of(r.get<std::int64_t>("frac")); },
       "$.frac: expected signed 64-bit integer, found 1.5"},
      {[](R r) { return error_of(r.get<std::uint32_t>("exp")); },
       "$.exp: expected unsigned 32-bit integer, found 1000.0"},
      {[](R r) { return error_of(r.get<std::uint64_t>("huge")); },
       "$.huge: expected unsigned 64-bit integer, found 1e+20"},
      {[](R r) { return error_of(r.get<std::vector<std::string>>("mixed")); },
       "$.mixed[1]: expected string, found 2"},
      {[](R r) { return error_of(r.get<std::vector<std::string>>("name")); },
       "$.name: expected array of strings, found string"},
      {[](R r) { return error_of(r.get<ObjectReader>("domains")); },
       "$.domains: expected object, found array"},
      {[](R r) { return error_of(r.get<std::vector<ObjectReader>>("items")); },
       "$.items[1]: expected object, found 3"},
      {[](R r) { return error_of(r.get<std::vector<ObjectReader>>("killswitch")); },
       "$.killswitch: expected array of objects, found object"},
      {[](R r) { return error_of(r.get<ObjectReader>("killswitch")->get<bool>("rules")); },
       "$.killswitch.rules: expected boolean, found object"},
      {[](R r) {
         // The outer reads are dereferenced unchecked, so their keys must exist in kDocument as
         // objects. The temporaries live until the full expression ends, after error_of has made
         // its string.
         return error_of(r.get<ObjectReader>("killswitch")->get<ObjectReader>("rules")->get<bool>("y"));
       },
       "$.killswitch.rules.y: missing"},
      {[](R r) {
         // Element 1 is {"port": 70000}; its reader carries the path "$.peers[1]", to which the
         // failing key is added.
         return error_of(r.get<std::vector<ObjectReader>>("peers")->at(1).get<std::uint16_t>("port"));
       },
       "$.peers[1].port: expected unsigned 16-bit integer, found 70000"},
      {[](R r) { return error_of(r.get<ObjectReader>("odd key")->get<bool>("v")); },
       R"($["odd key"].v: expected boolean, found string)"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(c.read(reader), c.error);
}

// Results are compared with plain values directly; a failed read compares unequal, so no
// unwrapping is needed.
TEST_F(JsonReader, ReadsValuesUpToTheLimitsOfTheirTypes) {
  EXPECT_EQ(reader.get<std::string>("name"), "Halvane");
  EXPECT_EQ(reader.get<bool>("on"), true);
  EXPECT_EQ(reader.get<std::uint32_t>("pid"), 4294967295u);
  EXPECT_EQ(reader.get<std::uint16_t>("port"), 65535);
  EXPECT_EQ(reader.get<std::uint64_t>("max"), UINT64_MAX);
  EXPECT_EQ(reader.get<std::int64_t>("min"), INT64_MIN);
  // A number stored as unsigned can still be read as signed when it fits.
  EXPECT_EQ(reader.get<std::int64_t>("pid"), 4294967295);
  EXPECT_EQ(reader.get<double>("exp"), 1000.0);
  EXPECT_EQ(reader.get<double>("pid"), 4294967295.0);
  EXPECT_EQ(reader.get<std::vector<std::string>>("domains"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.get<std::vector<ObjectReader>>("peers")->at(1).path(), "$.peers[1]");
}

// Comparing with std::nullopt holds only for a successful read with an empty optional, so an error
// would fail these checks too.
TEST_F(JsonReader, OptionalTreatsMissingAndNullAsAbsent) {
  EXPECT_EQ(reader.get_optional<std::uint32_t>("absent"), std::nullopt);
  EXPECT_EQ(reader.get_optional<std::uint32_t>("nothing"), std::nullopt);
  EXPECT_FALSE(reader.get_optional<ObjectReader>("nothing").value().has_value());
  EXPECT_EQ(reader.get_optional<std::uint32_t>("pid"), 4294967295u);
  // contains asks only whether the key is there, so null counts, unlike in get_optional.
  EXPECT_TRUE(reader.contains("nothing"));
  EXPECT_FALSE(reader.contains("absent"));
}

// Only direct members are listed: "x" inside "rules" does not appear.
TEST_F(JsonReader, ListsKeysInDocumentOrder) {
  const auto keys = reader.get<ObjectReader>("killswitch")->keys();
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "rules"}));
}

// The document's own reader is a temporary that dies at the end of the first statement. The nested
// one can still be read because it shares ownership of the tree.
TEST(JsonReadObject, NestedReaderOutlivesTheDocumentsReader) {
  const auto killswitch = read_object(R"({"killswitch":{"enabled":true}})")->get<ObjectReader>("killswitch");
  ASSERT_TRUE(killswitch.has_value());
  EXPECT_EQ(killswitch->get<bool>("enabled"), true);
}

// Well-formed text of the wrong type gives a path error at "$", while broken text gives the parse
// error.
TEST(JsonReadObject, RequiresAnObject) {
  EXPECT_EQ(error_of(read_object("[1]")), "$: expected object, found array");
  EXPECT_EQ(read_object("{").error().description(), "Invalid JSON");
}

TEST(JsonDump, OrderedValueKeepsInsertionOrder) {
  Value value;
  value["zeta"] = 1;
  // Braced pairs whose first items are strings build an object, here with "b" deliberately before
  // "a".
  value["Alpha"] = {{"b", true}, {"a", nullptr}};
  value["beta"] = "é";
  EXPECT_EQ(dump_compact(value), R"({"zeta":1,"Alpha":{"b":true,"a":null},"beta":"é"})");
  EXPECT_EQ(dump_pretty(value),
            "{\n  \"zeta\": 1,\n  \"Alpha\": {\n    \"b\": true,\n    \"a\": null\n  },\n"
            "  \"beta\": \"é\"\n}");
}

// Bytes decide the order: "B" (0x42), "_" (0x5F), "a" (0x61), then "é", whose first UTF-8 byte is
// 0xC3. Nested objects are sorted too, so "X" precedes "y".
TEST(JsonDump, SortedValueWritesKeysInByteOrder) {
  SortedValue value;
  value["é"] = 1;
  value["a"] = {{"y", 1}, {"X", 2}};
  value["_"] = 3;
  value["B"] = 4;
  EXPECT_EQ(dump_compact(value), R"({"B":4,"_":3,"a":{"X":2,"y":1},"é":1})");
  EXPECT_EQ(dump_pretty(SortedValue{{"b", 1}, {"a", 2}}, 1), "{\n \"a\": 2,\n \"b\": 1\n}");
}

TEST(JsonDump, ReplacesInvalidUtf8InsteadOfThrowing) {
  // Split in two because "b" is a hex digit and would otherwise be taken into the \xFF escape.
  const std::string bad =
      "a\xFF"
      "b";
  const std::string good = "\"a" + kFffd + "b\"";
  EXPECT_EQ(dump_compact(Value(bad)), good);
  EXPECT_EQ(dump_pretty(Value(bad)), good);
  // Keys are repaired in the same way as values.
  EXPECT_EQ(dump_compact(SortedValue{{bad, bad}}), "{" + good + ":" + good + "}");
}

// Bytes that form a valid start of a sequence share one replacement, so "\xE2\x82" gives one. E0
// must be followed by A0 to BF, so in "\xE0\x80\xAF" the E0 stands alone and the two continuation
// bytes are stray, which gives three.
TEST(JsonReplaceInvalidUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = kFffd;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E",
       "plain h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E"},
      {"a\xE2\x82", "a" + r},  // truncated at the end
      {"\xF0\x9F\x98"
       "A",
       r + "A"},                            // truncated before ASCII
      {"\xC0\xAF", r + r},                  // overlong two-byte form
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\xFF", r + r},                  // lone continuation, never-valid byte
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(replace_invalid_utf8(input), output);
}

}  // namespace
}  // namespace halvane::json
