// Response shapes, payloads and the field limits of the handlers.

#include "ipc/responses.hpp"

#include <gtest/gtest.h>

namespace halvane::daemon {
namespace {

TEST(Responses, HaveTheirTwoShapes) {
  EXPECT_EQ(make_success_response("system-pid", "{}"),
            (proto::Response{.command = "system-pid", .success = true, .payload = "{}"}));
  EXPECT_EQ(make_error_response("openvpn-error", "bad"),
            (proto::Response{.command = "openvpn-error", .error = true, .message = "bad"}));
}

TEST(Responses, PayloadsAreCompactWithSortedKeys) {
  json::SortedValue payload;
  payload["pong"] = true;
  payload["count"] = 1;
  payload["name"] = "ünï \"q\"";
  // The keys come out in byte order although "pong" was set first; the quotes are escaped and the
  // non-ASCII letters stay as they are.
  EXPECT_EQ(payload_text(payload), R"({"count":1,"name":"ünï \"q\"","pong":true})");
  EXPECT_EQ(payload_text(json::SortedValue::object()), "{}");
  EXPECT_EQ(split_trimmed(" 1.1.1.1 ,, 8.8.8.8 ,", ','),
            (std::vector<std::string>{"1.1.1.1", "", "8.8.8.8", ""}));
  EXPECT_EQ(split_trimmed("", ','), std::vector<std::string>{""});
}

TEST(Responses, SingleResponseStreamEndsAfterItsResponse) {
  asio::io_context context;
  std::vector<std::optional<proto::Response>> seen;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        ResponseStream stream = single_response_stream(make_success_response("x", "{}"));
        seen.push_back(co_await stream.recv());
        // The second receive yields nothing, because the only sender went away inside
        // single_response_stream.
        seen.push_back(co_await stream.recv());
      },
      asio::detached);
  context.run();
  // Must stop the test on failure, since seen[0] is read next.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]->command, "x");
  EXPECT_FALSE(seen[1]);
}

TEST(FieldLimits, CountBytesAndReportTheFirstFieldOverItsLimit) {
  const std::string at_limit(4096, 'a');
  // 2049 characters of two bytes each make 4098 bytes: over a limit of 4096 only when bytes are
  // counted.
  const std::string two_byte_chars = [] {
    std::string text;
    for (int i = 0; i < 2049; ++i) text += "é";
    return text;
  }();
  EXPECT_EQ(field_limit_error({{"config_path", at_limit, 4096}}), std::nullopt);
  EXPECT_EQ(field_limit_error({{"config_path", at_limit + "a", 4096}}),
            "config_path too long (max 4096 chars)");
  EXPECT_EQ(field_limit_error({{"config_path", two_byte_chars, 4096}}),
            "config_path too long (max 4096 chars)");
  // The last two fields are both too long; the earlier one is reported.
  EXPECT_EQ(field_limit_error({{"resource_path", "ok", 4096},
                               {"file_hash", std::string(129, 'f'), 128},
                               {"config_path", at_limit + "a", 4096}}),
            "file_hash too long (max 128 chars)");
}

TEST(FieldLimits, CliModeLimitsApplyWhetherOrNotItIsEnabled) {
  proto::CliModeConfig cli{.enabled = false, .args = std::vector<std::string>(50, "a")};
  EXPECT_EQ(cli_mode_limit_error(cli), std::nullopt);
  // The 51st argument, one more than allowed.
  cli.args.push_back("a");
  EXPECT_EQ(cli_mode_limit_error(cli), "cli_mode.args too many (max 50)");
  // Now the executable and the argument count both break their limits, and the executable is
  // checked first.
  cli.executable = std::string(4097, 'x');
  EXPECT_EQ(cli_mode_limit_error(cli), "cli_mode.executable too long (max 4096 chars)");
  EXPECT_EQ(cli_mode_limit_error({.args = {"ok", std::string(4097, 'y')}}),
            "cli_mode arg too long (max 4096 chars)");
  // Lengths equal to the limit pass, since the checks use a strict comparison.
  EXPECT_EQ(cli_mode_limit_error({.executable = std::string(4096, 'x'), .args = {std::string(4096, 'y')}}),
            std::nullopt);
}

}  // namespace
}  // namespace halvane::daemon
