/*
 * Checks which message texts yield a leading call id.
 */
#include "webshell/page_message.hpp"

#include <gtest/gtest.h>

namespace halvane::webshell::page_message {
namespace {

// The largest 64-bit id is read, while one more overflows and gives nothing, as does a number with
// no ',' or '}' after it.
TEST(PageMessage, TheLeadingCallIdIsReadOnlyAsTheBridgeWritesIt) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {R"({"id":7,"cmd":"echo","payload":{}})", 7},
      {R"({"id":18446744073709551615})", 18446744073709551615u},
      {R"({"id":18446744073709551616,"cmd":"echo"})", std::nullopt},
      {R"({"cmd":"echo","id":7})", std::nullopt},
      {R"({"id":-1,"cmd":"echo"})", std::nullopt},
      {R"({"id":"7","cmd":"echo"})", std::nullopt},
      {R"({"id":7)", std::nullopt},
      {R"({ "id":7,"cmd":"echo"})", std::nullopt},
      {"", std::nullopt},
  };
  // The streamed text tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(leading_call_id(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace halvane::webshell::page_message
