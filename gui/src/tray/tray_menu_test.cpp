/*
 * Checks the tray's menu, tooltip and picture as they arrive at the test shell. Menus are compared
 * as one line of text, so a case shows order, ids, labels and disabled items together. State is
 * changed either directly on the fixture's state or through the page's commands, the latter where
 * replies or overlapping calls matter. The tests also cover refused changes and a missing icon.
 */
#include <fmt/format.h>

#include "tray/tray_image.hpp"
#include "testing/support/gui/tray_test_app.hpp"

namespace halvane::gui {
namespace {

// "id:label" per item ("(off)" when disabled), "-" per separator, a submenu as "label[items]".
std::string render(const webshell::Menu& menu) {
  std::string out;
  for (const auto& entry : menu) {
    if (!out.empty()) out += " | ";
    switch (entry.kind) {
      case webshell::MenuEntry::Kind::Separator:
        out += "-";
        break;
      case webshell::MenuEntry::Kind::Submenu:
        // The submenu's items are rendered by the same rules, so nesting shows as brackets within
        // the line.
        out += fmt::format("{}[{}]", entry.text, render(entry.items));
        break;
      case webshell::MenuEntry::Kind::Item:
        out += fmt::format("{}:{}{}", entry.id, entry.text, entry.enabled ? "" : "(off)");
        break;
    }
  }
  return out;
}

// Server i gets the address 10.0.0.i and the country Ci, with neither code nor city, so its item
// id falls back to the address.
std::vector<ServerEntry> servers(std::size_t count) {
  std::vector<ServerEntry> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(ServerEntry{fmt::format("10.0.0.{}", i), fmt::format("C{}", i), {}, {}, {}});
  }
  return list;
}

using TrayMenu = TrayTestApp;

TEST_F(TrayMenu, LayoutFollowsTheConnectionStateAndShowsTheFirstTwentyServers) {
  create_tray();
  // Hidden so that every expected layout starts with "Show Window".
  ASSERT_TRUE(handle->get_window("main")->hide());
  struct Case {
    ConnectionState state;
    std::size_t servers;
    std::string menu;
  } cases[] = {
      {ConnectionState::Connected, 3,
       "show:Show Window | - | disconnect:Disconnect | - | speedtest:Speed Test | - | quit:Exit"},
      {ConnectionState::Disconnected, 0,
       "show:Show Window | - | Connect to...[] | disconnect:Disconnect(off) | - | speedtest:Speed Test | - | "
       "quit:Exit"},
      {ConnectionState::Connecting, 2,
       "show:Show Window | - | Connect to...[server_10.0.0.0:C0 | server_10.0.0.1:C1] | disconnect:Disconnect(off) | "
       "- | speedtest:Speed Test | - | quit:Exit"},
  };
  for (const auto& c : cases) {
    state->set_connection_state(c.state);
    ASSERT_TRUE(build_tray_menu(*handle, servers(c.servers)));
    EXPECT_EQ(render(menu()), c.menu);
  }

  state->set_connection_state(ConnectionState::Disconnected);
  // More than the limit: of the addresses 0 to 24, those from 0 to 19 must remain, in their order.
  ASSERT_TRUE(build_tray_menu(*handle, servers(25)));
  // Index 2 is the submenu, after the "show" item and a separator.
  const auto items = menu().at(2).items;
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items.front().id, "server_10.0.0.0");
  EXPECT_EQ(items.back().id, "server_10.0.0.19");
}

TEST_F(TrayMenu, ServerItemsTakeTheCodeElseTheAddressAndTheTranslatedCountryWithTheCity) {
  create_tray();
  // "France" is left out on purpose: a text without a translation appears unchanged.
  state->set_translations({{"Germany", "Deutschland"}, {"Connect to...", "Verbinden mit..."}});
  std::vector<ServerEntry> list = {
      {"192.0.2.10", "Germany", "DE:Berlin", "Berlin", "de"},
      {"192.0.2.11", "Germany", {}, {}, {}},
      {"192.0.2.12", "France", {}, "", "fr"},
  };
  ASSERT_TRUE(build_tray_menu(*handle, list));
  // The braces wrap the submenu in a menu of one entry, which is what render takes.
  EXPECT_EQ(render({menu().at(2)}),
            "Verbinden mit...[server_de:Deutschland - Berlin | server_192.0.2.11:Deutschland | server_fr:France - ]");
}

// The first case has a current server although disconnected, and the tooltip must leave it out.
// Connected without a server falls back to the plain state text.
TEST_F(TrayMenu, TooltipTellsTheStateAndTheCurrentServer) {
  create_tray();
  state->set_app_title("Halvane");
  state->set_translations({{"Connected to", "Verbunden mit"}, {"Germany", "Deutschland"}});
  struct Case {
    ConnectionState state;
    std::optional<ServerEntry> current;
    std::string tooltip;
  } cases[] = {
      {ConnectionState::Disconnected, ServerEntry{"1.2.3.4", "Germany", {}, {}, {}}, "Halvane - Disconnected"},
      {ConnectionState::Connecting, std::nullopt, "Halvane - Connecting..."},
      {ConnectionState::Connected, std::nullopt, "Halvane - Connected"},
      {ConnectionState::Connected, ServerEntry{"1.2.3.4", "Germany", {}, {}, {}}, "Halvane - Verbunden mit Deutschland"},
  };
  for (const auto& c : cases) {
    state->set_connection_state(c.state);
    {
      // The inner scope ends the lock before the update, whose tooltip code takes the same mutex
      // while connected and would otherwise block.
      std::lock_guard lock(state->current_server_entry.mutex);
      state->current_server_entry.value = c.current;
    }
    ASSERT_TRUE(update_tray_status(*handle));
    EXPECT_EQ(tooltip(), c.tooltip);
  }
}

TEST_F(TrayMenu, RebuildSetsTheBuiltInPictureAndTheShowLabelFollowsTheWindow) {
  create_tray();
  ASSERT_TRUE(handle->get_window("main")->show());
  ASSERT_TRUE(rebuild_tray_menu(*handle));
  EXPECT_EQ(menu().front().text, "Hide Window");
  auto icon = shell->tray(std::string(kMainTrayId))->spec.icon;
  EXPECT_EQ(icon.width, 22);
  EXPECT_EQ(icon.height, 22);
  // Four bytes for each pixel, 1936 in all.
  EXPECT_EQ(icon.rgba.size(), 22u * 22u * 4u);
  auto decoded = decode_png(tray_png());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(icon.rgba, decoded->rgba);

  // Hiding the window does not touch the menu by itself; the label changes with the next rebuild.
  ASSERT_TRUE(handle->get_window("main")->hide());
  ASSERT_TRUE(rebuild_tray_menu(*handle));
  EXPECT_EQ(menu().front().text, "Show Window");
}

TEST_F(TrayMenu, RefusedChangesAreReportedAndLeaveTheRestAsItWas) {
  create_tray();
  // Gives the tooltip a known text, so the check below can tell that it was left alone.
  ASSERT_TRUE(update_tray_status(*handle));
  shell->fail_next("set_tray_menu", "menu refused");
  state->set_connection_state(ConnectionState::Connected);
  auto built = rebuild_tray_menu(*handle);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), "menu refused");
  // The state is already Connected, but the refused menu ended the rebuild before the tooltip was
  // set.
  EXPECT_EQ(tooltip(), "VPN - Disconnected");

  // Here the menu is accepted and the tooltip refused; the command hands that error text back to
  // the page.
  shell->fail_next("set_tray_tooltip", "tooltip refused");
  EXPECT_EQ(call("set_vpn_state", {{"connected", true}}).value, Json("tooltip refused"));
  // Only half of the eight-byte PNG signature, so decoding has to report an error.
  EXPECT_FALSE(decode_png(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

// create_tray is deliberately not called: each command still changes the state and triggers its
// update, which finds no icon and reports success.
TEST_F(TrayMenu, WithoutTheTrayIconRebuildsChangeNothingAndSucceed) {
  for (const auto& [command, payload] : std::vector<std::pair<std::string, Json>>{
           {"set_vpn_state", {{"connected", true}}},
           {"set_server_list", {{"list", Json::array()}}},
           {"set_current_server", {{"serverIp", "1.2.3.4"}}},
           {"set_language", {{"locale", "de"}}}}) {
    auto reply = call(command, payload);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
  }
  EXPECT_TRUE(update_tray_icon(*handle));
}

// The calls of a round overlap, so which state wins is not fixed. The test waits for all replies
// and then compares the tray with whatever state is left.
TEST_F(TrayMenu, AfterOverlappingChangesTheMenuAndTooltipShowTheLastState) {
  create_tray();
  for (int round = 0; round < 20; ++round) {
    std::vector<std::future<webshell::HeadlessBackend::Reply>> replies;
    for (int i = 0; i < 8; ++i) {
      // Adding the round flips the pattern: the last call sends false in round 0 and true in round
      // 1.
      replies.push_back(shell->invoke("main", "halvane-app://localhost", "set_vpn_state", {{"connected", (i + round) % 2 == 0}}));
    }
    for (auto& reply : replies) ASSERT_TRUE(reply.get().ok);
    const bool connected = state->connection_state() == ConnectionState::Connected;
    // In the connected menu "disconnect" is at index 2; otherwise the submenu is there, and its id
    // is empty.
    EXPECT_EQ(menu().at(2).id == "disconnect", connected);
    EXPECT_EQ(tooltip(), connected ? "VPN - Connected" : "VPN - Disconnected");
  }
}

TEST_F(TrayMenu, ConnectionStateChangesRebuildThroughTheInstalledHook) {
  create_tray();
  state->set_connection_state(ConnectionState::Connected);
  // The state was set directly, so the new menu can only come from the hook that this call looks
  // up.
  rebuild_tray(*handle);
  EXPECT_EQ(menu().at(2).id, "disconnect");
  EXPECT_TRUE(menu().at(2).enabled);
}

}  // namespace
}  // namespace halvane::gui
