/*
 * Starts, stops and queries the OpenVPN tunnel through the daemon. Both start commands check their
 * argument, announce Connecting and then share one template that opens the call and waits for the
 * connection. A start from the page's configuration first writes two files, because the request
 * carries their paths and not their contents. Once Connecting is announced, each failure path has
 * to bring the state back to Disconnected.
 */
#include "commands/openvpn.hpp"

#include <array>
#include <system_error>

#include "base/fs.hpp"
#include "commands/record_reader.hpp"
#include "grpc/client/start_streams.hpp"

// g++ 12 reports a false mismatched-new-delete when it inlines one Asio coroutine frame into
// another (the start commands awaiting start_openvpn).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace halvane::gui {
namespace {

// Static storage keeps this list alive while wait_for_connection is suspended.
constexpr std::array<std::string_view, 1> kConnected{"openvpn-connected"};

// The order is a contract: decode_arg reads the fields by these indexes, and a configuration given
// as an array is matched by position.
const std::array<RecordField, 3> kFields{{
    {"username", {"username"}},
    {"password", {"password"}},
    {"ovpnString", {"ovpnString", "ovpn_string"}},
}};

// Opens the start call and follows it; the state goes back to disconnected on every failure.
template <class Request>
asio::awaitable<Result<Json>> start_openvpn(webshell::AppHandle app, proto::Method method, Request request) {
  // An outer error fails the command and an inner one becomes a VpnResult, but both must first
  // undo the Connecting state that the caller announced.
  auto call = co_await call_daemon(app_state(app), method, std::move(request));
  if (!call || !*call) {
    enter_connection_state(app, ConnectionState::Disconnected);
    if (!call) co_return std::unexpected(std::move(call.error()));
    co_return serialize_vpn_result(VpnResult{false, status_to_text(call->error())});
  }
  auto result = co_await wait_for_connection(app, VpnProtocol::OpenVpn, std::move(**call), kConnected);
  co_return serialize_vpn_result(result);
}

// State and protocol are stored before the event goes out, so whoever reacts to it by reading
// AppState finds the new values.
void enter_connecting(const webshell::AppHandle& app) {
  AppState& state = app_state(app);
  state.set_connection_state(ConnectionState::Connecting);
  state.set_active_protocol(VpnProtocol::OpenVpn);
  emit_connection_state(app, ConnectionState::Connecting);
}

}  // namespace

// Absent fields stay nullopt, and the first one that is not text ends the decoding with its error.
template <>
Result<OpenVpnConfig> decode_arg<OpenVpnConfig>(const Json& value) {
  auto record = RecordReader::read(value, "OpenVpnConfig", kFields);
  if (!record) return std::unexpected(std::move(record.error()));
  OpenVpnConfig config;
  // The numbers are positions in kFields and must change together with it.
  for (auto [index, field] : {std::pair{0, &config.username}, {1, &config.password}, {2, &config.ovpn_string}}) {
    auto text = record->text(static_cast<std::size_t>(index));
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return config;
}

Status write_openvpn_files(const std::filesystem::path& folder, const OpenVpnConfig& config) {
  std::error_code error;
  // An existing folder is no error here, so repeated starts reuse it.
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  // Only an absent value becomes "x"; an empty text stays empty. The user name "ann" without a
  // password gives "ann", a line feed and "x".
  const std::string credentials = config.username.value_or("x") + "\n" + config.password.value_or("x");
  // If this write fails, the credentials file is left untouched.
  if (auto written = fs::write_file_atomic(folder / kOpenVpnConfigFile, config.ovpn_string.value_or(""), 0600,
                                           fs::Durability::Unflushed);
      !written)
    return written;
  return fs::write_file_atomic(folder / kOpenVpnCredentialsFile, credentials, 0600, fs::Durability::Unflushed);
}

asio::awaitable<Result<Json>> openvpn_start(webshell::AppHandle app, Args args) {
  auto config = args.required<OpenVpnConfig>("config");
  if (!config) co_return std::unexpected(std::move(config.error()));
  // Comes after the argument check, so a malformed configuration does not disturb the current
  // state.
  enter_connecting(app);
  const std::filesystem::path folder = app.app_config_dir();
  // An empty folder path is turned into an error before the relative file names could be written
  // to the working directory.
  Status written = folder.empty() ? fail("Failed to get app config dir") : write_openvpn_files(folder, *config);
  if (!written) {
    enter_connection_state(app, ConnectionState::Disconnected);
    co_return std::unexpected(std::move(written.error()));
  }
  proto::OpenVpnStartRequest request;
  request.config_path = (folder / kOpenVpnConfigFile).string();
  request.auth_user_pass = (folder / kOpenVpnCredentialsFile).string();
  co_return co_await start_openvpn(app, proto::Method::OpenVpnStart, std::move(request));
}

// Writes no files: the path goes to the daemon as the page gave it.
asio::awaitable<Result<Json>> openvpn_start_from_file(webshell::AppHandle app, Args args) {
  auto resource_path = args.required<std::string>("resourcePath");
  if (!resource_path) co_return std::unexpected(std::move(resource_path.error()));
  enter_connecting(app);
  proto::OpenVpnStartFromFileRequest request{.resource_path = std::move(*resource_path)};
  co_return co_await start_openvpn(app, proto::Method::OpenVpnStartFromFile, std::move(request));
}

// Returns stop_tunnel's awaitable directly; the page's arguments are ignored.
asio::awaitable<Result<Json>> openvpn_stop(webshell::AppHandle app, Args) {
  return stop_tunnel(app, proto::Method::OpenVpnStop, VpnProtocol::OpenVpn);
}

// Gives C++ callers the typed result, where openvpn_status gives the page JSON.
asio::awaitable<Result<VpnStatusResult>> query_openvpn_status(webshell::AppHandle app) {
  return query_vpn_status(app_state(app), proto::Method::OpenVpnStatus);
}

asio::awaitable<Result<Json>> openvpn_status(webshell::AppHandle app, Args) {
  return vpn_status_reply(app_state(app), proto::Method::OpenVpnStatus);
}

}  // namespace halvane::gui
