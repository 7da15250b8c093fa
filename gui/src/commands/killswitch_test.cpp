// The kill-switch commands against a scripted daemon: the flag and the event follow only the
// daemon's successful answers, and the status payload is read strictly.

#include "testing/support/gui/command_test_app.hpp"
#include "commands/killswitch.hpp"

namespace halvane::gui {
namespace {

using testing::FakeAnswer;

// Adds nothing to the base; it gives the suite its own name.
class KillSwitchCommands : public CommandTestApp {};

// The rows share one AppState and run in order, so flag_after builds on the rows before. The
// refused enable and the undecided disable both expect true because the first row switched the
// flag on; only the last row clears it.
TEST_F(KillSwitchCommands, EnableAndDisableFollowTheDaemonsAnswer) {
  struct Case {
    const char* command;
    FakeAnswer answer;
    Json reply;
    bool flag_after;
  } cases[] = {
      {"kill_switch_enable", {.messages = {ok("killswitch-enable", R"({"enabled":true})")}},
       Json{{"success", true}, {"message", nullptr}}, true},
      {"kill_switch_enable", {.messages = {failed("killswitch-enable", "Too many extra_api_domains (max 50)")}},
       Json{{"success", false}, {"message", "Too many extra_api_domains (max 50)"}}, true},
      {"kill_switch_disable", {.messages = {response("noise", false)}},
       Json{{"success", false}, {"message", "Stream ended without success"}}, true},
      {"kill_switch_disable", {.messages = {ok("killswitch-disable", R"({"enabled":false})")}},
       Json{{"success", true}, {"message", nullptr}}, false},
  };
  link();
  for (auto& c : cases) {
    daemon.script(std::string(c.command) == "kill_switch_enable" ? "KillSwitchEnable" : "KillSwitchDisable", c.answer);
    // The arguments go in with snake_case keys although the command asks for "allowLan" and
    // "extraApiDomains"; the request checked below shows that their values arrive.
    auto reply = call(c.command, Json{{"allow_lan", true}, {"extra_api_domains", {"api.example", "b.example"}}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, c.reply);
    EXPECT_EQ(state->kill_switch_enabled(), c.flag_after);
  }
  // Four commands leave just two events, one for each success.
  EXPECT_EQ(events(), (std::vector<Event>{{"vpn://kill-switch-state", true}, {"vpn://kill-switch-state", false}}));
  auto sent = request_of<proto::KillSwitchEnableRequest>(0);
  EXPECT_TRUE(sent.allow_lan);
  EXPECT_EQ(sent.extra_api_domains, (std::vector<std::string>{"api.example", "b.example"}));

  // Without the domain list the command fails before it reaches the daemon, so the count stays at
  // the four calls of the rows.
  auto missing = call("kill_switch_enable", Json{{"allowLan", false}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(daemon.calls().size(), 4u);
}

// Checks both the reply and what each answer does to the flag, which again carries over from row
// to row.
TEST_F(KillSwitchCommands, StatusReportsTheDaemonsPayloadOrWhyItCannot) {
  struct Case {
    FakeAnswer answer;
    bool ok;
    Json reply;
    bool flag_after;
  } cases[] = {
      {{.messages = {ok("killswitch-status", R"({"enabled":true,"available":true,"vpn_server":null})")}}, true,
       Json{{"enabled", true}, {"allow_lan", false}}, true},
      // An unreadable payload or an ended stream is an error, and the flag keeps its value.
      {{.messages = {ok("killswitch-status", "{}")}}, false, "$.enabled: missing", true},
      {{.messages = {ok("killswitch-status", R"({"enabled":true} x)")}}, false, nullptr, true},
      {{}, false, "Stream ended without response", true},
      {{.messages = {failed("killswitch-status", "busy")}}, false, "busy", true},
      {{.messages = {ok("killswitch-status", R"({"enabled":false,"allow_lan":true})")}}, true,
       Json{{"enabled", false}, {"allow_lan", true}}, false},
  };
  link();
  // Starting from true lets a failing row that wrongly cleared the flag show up.
  state->set_kill_switch_enabled(true);
  for (auto& c : cases) {
    daemon.script("KillSwitchStatus", c.answer);
    auto reply = call("kill_switch_status");
    EXPECT_EQ(reply.ok, c.ok) << reply.value.dump();
    // A null reply marks the row whose error text is not pinned, only that the command fails.
    if (!c.reply.is_null()) {
      EXPECT_EQ(reply.value, c.reply);
    }
    EXPECT_EQ(state->kill_switch_enabled(), c.flag_after);
  }
  // No event is expected even though the last row turns the flag from true to false.
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace halvane::gui
