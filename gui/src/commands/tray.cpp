/*
 * Connects the page's tray commands to the tray window functions. A command decodes its arguments
 * first and returns the decoding error before the tray is touched; then it calls the matching
 * function and answers with null, or with the function's error. Records are decoded by position:
 * the field tables fix an index for each name, and the decoders below use those same indexes. The
 * decode_arg specialisations make the record types usable as command arguments.
 */
#include "commands/tray.hpp"

#include <fmt/format.h>

#include <array>

#include "commands/record_reader.hpp"
#include "tray/tray_window.hpp"

namespace halvane::gui {

namespace {
// The order must match the list of member pointers in decode_server_list_item, or texts end up in
// the wrong members.
const std::array<RecordField, 7> kServerListItemFields = {{
    {"ip", {"ip"}},
    {"country-iso-code", {"country-iso-code"}},
    {"country", {"country"}},
    {"city", {"city"}},
    {"flag", {"flag"}},
    {"name", {"name"}},
    {"hostname", {"hostname"}},
}};

// decode_tray_window_config addresses these by number, 0 for width up to 5 for y, so a reordering
// here must be made there too.
const std::array<RecordField, 6> kTrayWindowConfigFields = {{
    {"width", {"width"}},
    {"height", {"height"}},
    {"hide_on_blur", {"hide_on_blur"}},
    {"force", {"force"}},
    {"x", {"x"}},
    {"y", {"y"}},
}};

// A field the reader reports as absent gives an empty optional, while one that is present but does
// not decode is an error and is not treated as absent.
template <class T>
Result<std::optional<T>> optional_field(const RecordReader& reader, std::size_t index) {
  const Json* value = reader.field(index);
  if (value == nullptr) return std::optional<T>();
  auto decoded = decode_arg<T>(*value);
  if (!decoded) return std::unexpected(decoded.error());
  return std::optional<T>(*decoded);
}

// For functions that yield only success or an error: success becomes a JSON null.
Result<Json> null_reply(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return Json();
}
}  // namespace

Result<ServerListItem> decode_server_list_item(const Json& value) {
  auto reader = RecordReader::read(value, "ServerListItem", kServerListItemFields);
  if (!reader) return std::unexpected(reader.error());
  ServerListItem item;
  // Pointers into `item`, in table order, so that one loop can fill all seven members. The first
  // text that fails ends the decoding and the partly filled item is dropped.
  std::array<std::optional<std::string>*, 7> fields = {&item.ip,   &item.country_iso_code, &item.country, &item.city,
                                                       &item.flag, &item.name,             &item.hostname};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto text = reader->text(i);
    if (!text) return std::unexpected(text.error());
    *fields[i] = std::move(*text);
  }
  return item;
}

Result<TrayWindowConfig> decode_tray_window_config(const Json& value) {
  // A record may come as an array, and then it needs all six elements, the optional ones included.
  // An array of 4 is refused with "invalid length 4, expected struct TrayWindowConfig with 6
  // elements".
  if (value.is_array() && value.size() != kTrayWindowConfigFields.size()) {
    return fail(fmt::format("invalid length {}, expected struct TrayWindowConfig with 6 elements", value.size()));
  }
  auto reader = RecordReader::read(value, "TrayWindowConfig", kTrayWindowConfigFields);
  if (!reader) return std::unexpected(reader.error());
  TrayWindowConfig config;
  // The fields are checked in table order, so with several bad ones the error names the first.
  auto width = reader->u32(0);
  if (!width) return std::unexpected(width.error());
  auto height = reader->u32(1);
  if (!height) return std::unexpected(height.error());
  auto hide_on_blur = optional_field<bool>(*reader, 2);
  if (!hide_on_blur) return std::unexpected(hide_on_blur.error());
  auto force = optional_field<bool>(*reader, 3);
  if (!force) return std::unexpected(force.error());
  auto x = optional_field<std::int32_t>(*reader, 4);
  if (!x) return std::unexpected(x.error());
  auto y = optional_field<std::int32_t>(*reader, 5);
  if (!y) return std::unexpected(y.error());
  return TrayWindowConfig{*width, *height, *hide_on_blur, *force, *x, *y};
}

// One bad element refuses the whole list, so the tray does not receive part of it. An empty array
// is valid and gives an empty list.
template <>
Result<std::vector<ServerListItem>> decode_arg<std::vector<ServerListItem>>(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<ServerListItem> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    auto item = decode_server_list_item(element);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

template <>
Result<TrayWindowConfig> decode_arg<TrayWindowConfig>(const Json& value) {
  return decode_tray_window_config(value);
}

asio::awaitable<Result<Json>> set_server_list_command(webshell::AppHandle app, Args args) {
  auto list = args.required<std::vector<ServerListItem>>("list");
  if (!list) co_return std::unexpected(list.error());
  co_return null_reply(set_server_list(app, *list));
}

asio::awaitable<Result<Json>> set_current_server_command(webshell::AppHandle app, Args args) {
  // The argument is optional: without it an empty value is handed on to set_current_server and no
  // error is raised.
  auto server = args.optional<std::string>("serverIp");
  if (!server) co_return std::unexpected(server.error());
  co_return null_reply(set_current_server(app, *server));
}

asio::awaitable<Result<Json>> set_vpn_state_command(webshell::AppHandle app, Args args) {
  auto connected = args.required<bool>("connected");
  if (!connected) co_return std::unexpected(connected.error());
  co_return null_reply(set_vpn_state(app, *connected));
}

asio::awaitable<Result<Json>> set_language_command(webshell::AppHandle app, Args args) {
  auto locale = args.required<std::string>("locale");
  if (!locale) co_return std::unexpected(locale.error());
  co_return null_reply(set_language(app, *locale));
}

asio::awaitable<Result<Json>> get_tray_mode_command(webshell::AppHandle app, Args) {
  // Answered from the app state alone, without a call to the tray window.
  co_return Json(app_state(app).is_tray_mode());
}

asio::awaitable<Result<Json>> set_tray_mode_command(webshell::AppHandle app, Args args) {
  auto enabled = args.required<bool>("enabled");
  if (!enabled) co_return std::unexpected(enabled.error());
  co_return null_reply(set_tray_mode(app, *enabled));
}

asio::awaitable<Result<Json>> show_tray_window_command(webshell::AppHandle app, Args args) {
  auto config = args.optional<TrayWindowConfig>("config");
  if (!config) co_return std::unexpected(config.error());
  // Without a config the window is shown with a default-constructed one.
  co_return null_reply(show_tray_window(app, config->value_or(TrayWindowConfig{})));
}

asio::awaitable<Result<Json>> hide_tray_window_command(webshell::AppHandle app, Args) {
  co_return null_reply(hide_tray_window(app));
}

// A fixed answer that depends on neither the app nor the arguments.
asio::awaitable<Result<Json>> is_tray_positioning_supported_command(webshell::AppHandle, Args) { co_return Json(true); }

asio::awaitable<Result<Json>> get_tray_info_command(webshell::AppHandle app, Args) {
  // Unlike its neighbours this call yields data, so the success value is converted to JSON instead
  // of going through null_reply.
  auto info = get_tray_info(app);
  if (!info) co_return std::unexpected(info.error());
  co_return to_json(*info);
}

}  // namespace halvane::gui
