/*
 * Checks the tray's page commands from the JSON they receive to the menu, tooltip and settings
 * file they leave behind. The first test calls the decoder and server_entry directly; the others
 * send commands through the running program on the headless backend and then read the tray and
 * AppState. Tables of cases share one program within a test, so state carries over from row to
 * row.
 */
#include "tray/tray_state.hpp"

#include <fstream>

#include "base/json.hpp"
#include "commands/tray.hpp"
#include "testing/support/gui/tray_test_app.hpp"

namespace halvane::gui {
namespace {

// Covers the five fields that server_entry fills, so a table row states a whole entry.
bool operator==(const ServerEntry& a, const ServerEntry& b) {
  return a.ip == b.ip && a.country == b.country && a.location_key == b.location_key && a.city == b.city &&
         a.code == b.code;
}

// The rows pin the fallbacks: a null hostname counts as absent and lets the name through, while an
// empty ip or country is kept and stops the search. Keys match exactly, so "country_iso_code" and
// "City" are ignored like the unknown "load". An array is read by position and may be shorter than
// the seven fields.
TEST(ServerListItems, DecodeFromObjectsOrArraysAndBecomeTrayEntries) {
  struct Case {
    Json item;
    ServerEntry entry;
  } cases[] = {
      {Json{{"ip", "192.0.2.10"}, {"country", "Germany"}, {"country-iso-code", "DE"}, {"city", "Berlin"}, {"flag", "de"}},
       {"192.0.2.10", "Germany", "DE:Berlin", "Berlin", "de"}},
      {Json{{"hostname", "de1.example"}}, {"de1.example", "Unknown", {}, {}, {}}},
      {Json{{"name", "Frankfurt 1"}, {"hostname", nullptr}}, {"Frankfurt 1", "Unknown", {}, {}, {}}},
      {Json{{"country-iso-code", "DE"}}, {"", "DE", {}, {}, "DE"}},
      {Json{{"ip", ""}, {"hostname", "h"}, {"country", ""}, {"country-iso-code", "DE"}, {"city", ""}},
       {"", "", {}, "", "DE"}},
      {Json{{"ip", "1.1.1.1"}, {"country_iso_code", "DE"}, {"City", "Berlin"}, {"load", 5}},
       {"1.1.1.1", "Unknown", {}, {}, {}}},
      {Json::parse(R"(["192.0.2.20", "FR", "France", "Paris"])"), {"192.0.2.20", "France", "FR:Paris", "Paris", "FR"}},
      {Json::parse(R"([null, null, null, null, "x", "n", "h"])"), {"h", "Unknown", {}, {}, "x"}},
  };
  for (const auto& c : cases) {
    auto item = decode_server_list_item(c.item);
    // ASSERT rather than EXPECT, because the next line dereferences the item.
    ASSERT_TRUE(item) << c.item.dump() << ": " << item.error().to_string();
    EXPECT_TRUE(server_entry(*item) == c.entry) << c.item.dump();
  }
}

using TrayState = TrayTestApp;

TEST_F(TrayState, ServerListReplacesTheListAndRefusesItemsThatDoNotDecode) {
  create_tray();
  auto first = call("set_server_list", {{"list", Json::parse(R"([{"ip": "1.1.1.1", "country": "Germany"},
                                                                  {"ip": "1.1.1.1", "country": "Germany"}])")}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, Json());
  // Two identical servers stay two entries; nothing removes duplicates.
  EXPECT_EQ(menu().at(2).items.size(), 2u);

  struct Case {
    Json list;
    std::string error;
  } cases[] = {
      {Json{{"ip", "1"}}, "invalid type: map, expected a sequence"},
      {Json::parse(R"([5])"), "invalid type: integer `5`, expected struct ServerListItem"},
      {Json::parse(R"([{"ip": 5}])"), "invalid type: integer `5`, expected a string"},
      {Json::parse(R"([[1,2,3,4,5,6,7,8]])"), "invalid length 8, expected struct ServerListItem with at most 7 elements"},
  };
  for (const auto& c : cases) {
    auto reply = call("set_server_list", {{"list", c.list}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("invalid args `list` for command `set_server_list`: " + c.error));
  }
  // The program runs on its own thread, so the test takes the list's mutex to read it. The two
  // entries of the first call must have outlived the refused lists.
  std::lock_guard lock(state->server_list.mutex);
  EXPECT_EQ(state->server_list.value.size(), 2u);
}

// The rows run in order against one program. A filled row stands before each clearing one (empty
// text, null, absent argument), so that there is a server and a stored text to clear.
TEST_F(TrayState, CurrentServerIsFoundByAddressOrLocationAndKeptInTheSettings) {
  create_tray();
  ASSERT_TRUE(call("set_server_list", {{"list", Json::parse(R"([
      {"ip": "192.0.2.10", "country": "Germany", "country-iso-code": "DE", "city": "Berlin", "flag": "de"},
      {"ip": "192.0.2.11", "country": "France"},
      {"ip": "192.0.2.12", "country": "United States", "country-iso-code": "US", "city": "New York"}])")}}).ok);
  // The expected tooltips name the country after "Connected to", so the state must be connected
  // before the rows run.
  ASSERT_TRUE(call("set_vpn_state", {{"connected", true}}).ok);
  const auto settings = handle->app_data_dir() / "settings.json";
  // Reads the file afresh after a call, which works because the command saves before it replies. A
  // removed key comes back as null and so equals the Json() of the clearing rows.
  auto stored = [&]() -> Json {
    std::ifstream in(settings);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(text);
    return parsed ? parsed->value("current_server", Json()) : Json();
  };
  struct Case {
    Json body;
    std::string tooltip;
    Json stored;
  } cases[] = {
      {Json{{"serverIp", "DE:Berlin"}}, "VPN - Connected to Germany", Json("DE:Berlin")},
      // The page's names for places: the city in lower case with "_" for other characters.
      {Json{{"serverIp", "DE:berlin"}}, "VPN - Connected to Germany", Json("DE:berlin")},
      {Json{{"serverIp", "US:new_york"}}, "VPN - Connected to United States", Json("US:new_york")},
      {Json{{"serverIp", "de:berlin"}}, "VPN - Connected", Json("de:berlin")},
      {Json{{"serverIp", "US:new york"}}, "VPN - Connected to United States", Json("US:new york")},
      {Json{{"server_ip", "192.0.2.11"}}, "VPN - Connected to France", Json("192.0.2.11")},
      {Json{{"serverIp", "203.0.113.1"}}, "VPN - Connected", Json("203.0.113.1")},
      {Json{{"serverIp", "192.0.2.10"}}, "VPN - Connected to Germany", Json("192.0.2.10")},
      {Json{{"serverIp", ""}}, "VPN - Connected", Json()},
      {Json{{"serverIp", "192.0.2.10"}}, "VPN - Connected to Germany", Json("192.0.2.10")},
      {Json{{"serverIp", nullptr}}, "VPN - Connected", Json()},
      {Json{{"serverIp", "192.0.2.10"}}, "VPN - Connected to Germany", Json("192.0.2.10")},
      {Json::object(), "VPN - Connected", Json()},
  };
  for (const auto& c : cases) {
    auto reply = call("set_current_server", c.body);
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // An address or place outside the list gives the tooltip without a country, yet the next check
    // still expects its text in the settings.
    EXPECT_EQ(tooltip(), c.tooltip) << c.body.dump();
    EXPECT_EQ(stored(), c.stored) << c.body.dump();
  }
}

TEST_F(TrayState, VpnStateAndLanguageRebuildTheMenu) {
  create_tray();
  ASSERT_TRUE(call("set_vpn_state", {{"connected", true}}).ok);
  EXPECT_EQ(state->connection_state(), ConnectionState::Connected);
  // The third menu entry depends on the state: "disconnect" while connected, the submenu of
  // servers otherwise.
  EXPECT_EQ(menu().at(2).id, "disconnect");
  ASSERT_TRUE(call("set_vpn_state", {{"connected", false}}).ok);
  EXPECT_EQ(menu().at(2).kind, webshell::MenuEntry::Kind::Submenu);
  EXPECT_FALSE(call("set_vpn_state", {{"connected", "yes"}}).ok);

  // An unknown locale reads the English texts.
  ASSERT_TRUE(call("set_language", {{"locale", "xx"}}).ok);
  // The locale is kept as it was given, although the texts shown are the English ones.
  EXPECT_EQ(state->language_code(), "xx");
  EXPECT_EQ(menu().back().text, "Exit");
}

}  // namespace
}  // namespace halvane::gui
