#pragma once
// Call dispatch: which request message each method reads, and which handler
// answers it.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string_view>
#include <variant>

#include "ipc/caller.hpp"
#include "ipc/responses.hpp"
#include "ipc/vpn_service.hpp"
#include "proto/codec.hpp"
#include "proto/methods.hpp"

namespace halvane::daemon {

// Largest request message, judged by its length.
inline constexpr std::size_t kMaxRequestMessageBytes = 4194304;

using Request = std::variant<proto::EmptyRequest, proto::OpenVpnStartRequest,
                             proto::OpenVpnStartFromFileRequest, proto::WireguardStartRequest,
                             proto::KillSwitchEnableRequest, proto::ShadowsocksStartRequest>;

// One request message decoded as the method's request type.
proto::Decoded<Request> decode_request(proto::Method method, std::string_view bytes);

// Answers one decoded request, made by `peer`, with its stream. Starts on the
// grpc++ thread that received the request and resumes on the runtime after its
// first wait, so it must not block before then any more than on the runtime.
using Handler = asio::awaitable<ResponseStream> (*)(std::shared_ptr<const ServiceContext>, CallPeer, Request);

// The method's handler, or null for a method that this daemon does not serve
// yet (the call is answered with status 12 before its request is read).
Handler handler_for(proto::Method method);

}  // namespace halvane::daemon
