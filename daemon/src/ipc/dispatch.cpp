/*
 * Two switches turn a method into work: decode_request picks the message type that the bytes are
 * read as, and handler_for picks the coroutine that answers. The serve functions between them
 * adapt handlers with differing parameters to the one Handler signature. The switches must agree:
 * a serve function takes its message out of the variant with std::get, which throws if
 * decode_request stored another type. Nothing here keeps state between calls.
 */
#include "ipc/dispatch.hpp"

#include "ipc/killswitch_handlers.hpp"
#include "ipc/openvpn_handlers.hpp"
#include "ipc/system_handlers.hpp"
#include "ipc/wireguard_handlers.hpp"

namespace halvane::daemon {
namespace {

// Decoded<M> and Decoded<Request> are different types, so neither outcome can be returned as it
// is: the error is moved into a new unexpected, and the message becomes the matching alternative
// of the variant.
template <class M>
proto::Decoded<Request> decode_as(std::string_view bytes) {
  auto decoded = proto::decode<M>(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return Request(std::move(*decoded));
}

// The answer needs no wait; co_return alone makes this a coroutine, so it fits the Handler
// signature.
asio::awaitable<ResponseStream> serve_system_pid(std::shared_ptr<const ServiceContext>, CallPeer, Request) {
  co_return system_pid();
}

// The handler gets only a reference to the context. The shared pointer is a by-value parameter, so
// it lives in this coroutine's frame and keeps the context alive until the awaited handler is
// done.
asio::awaitable<ResponseStream> serve_system_pong(std::shared_ptr<const ServiceContext> context, CallPeer, Request) {
  co_return co_await system_pong(*context);
}

// The OpenVPN starts are the two calls that pass the peer on; the other serve functions leave it
// unnamed.
asio::awaitable<ResponseStream> serve_openvpn_start(std::shared_ptr<const ServiceContext> context, CallPeer peer,
                                                    Request request) {
  auto stream = co_await openvpn_start(*context, std::move(peer),
                                       std::get<proto::OpenVpnStartRequest>(std::move(request)));
  co_return stream;
}

// Relies on decode_request reading OpenVpnStartFromFile as this type and not as
// OpenVpnStartRequest, although both methods start the same kind of tunnel.
asio::awaitable<ResponseStream> serve_openvpn_start_from_file(std::shared_ptr<const ServiceContext> context,
                                                              CallPeer peer, Request request) {
  auto stream = co_await openvpn_start_from_file(
      *context, std::move(peer), std::get<proto::OpenVpnStartFromFileRequest>(std::move(request)));
  co_return stream;
}

// A stop carries no fields, so the decoded EmptyRequest is ignored.
asio::awaitable<ResponseStream> serve_openvpn_stop(std::shared_ptr<const ServiceContext> context, CallPeer, Request) {
  auto stream = co_await openvpn_stop(*context);
  co_return stream;
}

asio::awaitable<ResponseStream> serve_openvpn_status(std::shared_ptr<const ServiceContext> context, CallPeer, Request) {
  co_return openvpn_status(*context);
}

// Here the shared pointer itself is moved into the handler, which can then hand the context on to
// work that outlives the call.
asio::awaitable<ResponseStream> serve_wireguard_start(std::shared_ptr<const ServiceContext> context, CallPeer,
                                                      Request request) {
  co_return co_await wireguard_start(std::move(context),
                                     std::get<proto::WireguardStartRequest>(std::move(request)));
}

asio::awaitable<ResponseStream> serve_wireguard_stop(std::shared_ptr<const ServiceContext> context, CallPeer, Request) {
  co_return co_await wireguard_stop(std::move(context));
}

asio::awaitable<ResponseStream> serve_wireguard_status(std::shared_ptr<const ServiceContext> context, CallPeer,
                                                       Request) {
  co_return wireguard_status(*context);
}

// The variant is moved before std::get, so the domain list is moved out of it and not copied.
asio::awaitable<ResponseStream> serve_kill_switch_enable(std::shared_ptr<const ServiceContext> context, CallPeer,
                                                         Request request) {
  co_return co_await kill_switch_enable(std::move(context),
                                        std::get<proto::KillSwitchEnableRequest>(std::move(request)));
}

asio::awaitable<ResponseStream> serve_kill_switch_disable(std::shared_ptr<const ServiceContext> context, CallPeer,
                                                          Request) {
  co_return co_await kill_switch_disable(std::move(context));
}

asio::awaitable<ResponseStream> serve_kill_switch_status(std::shared_ptr<const ServiceContext> context, CallPeer,
                                                         Request) {
  co_return co_await kill_switch_status(std::move(context));
}

// The start message is decoded by decode_request like the others, but its content has no effect on
// the answer.
asio::awaitable<ResponseStream> serve_shadowsocks_start(std::shared_ptr<const ServiceContext>, CallPeer, Request) {
  co_return shadowsocks_start();
}

asio::awaitable<ResponseStream> serve_shadowsocks_stop(std::shared_ptr<const ServiceContext>, CallPeer, Request) {
  co_return shadowsocks_stop();
}

asio::awaitable<ResponseStream> serve_shadowsocks_status(std::shared_ptr<const ServiceContext>, CallPeer, Request) {
  co_return shadowsocks_status();
}

}  // namespace

// Only methods whose message has a type of its own need a case. A method that gets fields later
// needs one here, or its handler's std::get will meet an EmptyRequest and throw.
proto::Decoded<Request> decode_request(proto::Method method, std::string_view bytes) {
  using proto::Method;
  switch (method) {
    case Method::OpenVpnStart:
      return decode_as<proto::OpenVpnStartRequest>(bytes);
    case Method::OpenVpnStartFromFile:
      return decode_as<proto::OpenVpnStartFromFileRequest>(bytes);
    case Method::WireguardStart:
      return decode_as<proto::WireguardStartRequest>(bytes);
    case Method::ShadowsocksStart:
      return decode_as<proto::ShadowsocksStartRequest>(bytes);
    case Method::KillSwitchEnable:
      return decode_as<proto::KillSwitchEnableRequest>(bytes);
    // Stops, status queries and the system calls end up here, for example WireguardStop, and so
    // does a method that handler_for answers with null.
    default:
      return decode_as<proto::EmptyRequest>(bytes);
  }
}

// The handlers are plain functions without captures, so a pointer is enough and null can mean "not
// served". Test the result before calling it.
Handler handler_for(proto::Method method) {
  switch (method) {
    case proto::Method::SystemPid:
      return serve_system_pid;
    case proto::Method::SystemPong:
      return serve_system_pong;
    case proto::Method::OpenVpnStart:
      return serve_openvpn_start;
    case proto::Method::OpenVpnStartFromFile:
      return serve_openvpn_start_from_file;
    case proto::Method::OpenVpnStop:
      return serve_openvpn_stop;
    case proto::Method::OpenVpnStatus:
      return serve_openvpn_status;
    case proto::Method::WireguardStart:
      return serve_wireguard_start;
    case proto::Method::WireguardStop:
      return serve_wireguard_stop;
    case proto::Method::WireguardStatus:
      return serve_wireguard_status;
    case proto::Method::KillSwitchEnable:
      return serve_kill_switch_enable;
    case proto::Method::KillSwitchDisable:
      return serve_kill_switch_disable;
    case proto::Method::KillSwitchStatus:
      return serve_kill_switch_status;
    case proto::Method::ShadowsocksStart:
      return serve_shadowsocks_start;
    case proto::Method::ShadowsocksStop:
      return serve_shadowsocks_stop;
    case proto::Method::ShadowsocksStatus:
      return serve_shadowsocks_status;
    default:
      return nullptr;
  }
}

}  // namespace halvane::daemon
