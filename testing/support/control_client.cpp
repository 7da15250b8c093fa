#include "testing/support/control_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

namespace halvane::testing {
namespace {

std::string contiguous(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string bytes;
  for (const grpc::Slice& slice : slices)
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

void* tag(int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); }

}  // namespace

std::uint16_t free_local_port() {
  // The kernel hands out its ephemeral ports as the source ports of every connection made, so one
  // of those, once let go, may be taken by another test's connection before its server binds it
  // again (a daemon that restarts on the same port). Ports below that range are given out only to
  // whoever binds them by number.
  int ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  const int low = 10000;
  if (ephemeral_low <= low + 1000) throw std::runtime_error("the ephemeral port range leaves no ports for tests");
  thread_local std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> ports(low, ephemeral_low - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(ports(pick)));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (bound) return ntohs(address.sin_port);
  }
  throw std::runtime_error("no free local port");
}

ControlClient::ControlClient(std::uint16_t port)
    : channel_(grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials())),
      stub_(channel_) {}

ControlClient::~ControlClient() {
  queue_.Shutdown();
  void* got;
  bool ok;
  while (queue_.Next(&got, &ok)) {
  }
}

CallResult ControlClient::call(const std::string& path, const std::vector<std::string>& messages,
                               const CallOptions& options) {
  ControlStream stream(*this, path, messages, options);
  std::vector<std::string> responses;
  while (auto response = stream.next()) responses.push_back(std::move(*response));
  CallResult result = stream.finish();
  result.responses = std::move(responses);
  return result;
}

ControlStream::ControlStream(ControlClient& client, const std::string& path,
                             const std::vector<std::string>& messages, const CallOptions& options)
    : queue_(client.queue_) {
  // Generous: under the sanitizers on a loaded machine a kill-switch call runs a hundred netsh
  // processes; the test's own time-out still bounds it.
  context_.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(240));
  if (options.token) context_.AddMetadata("authorization", *options.token);
  for (const auto& [name, value] : options.metadata) context_.AddMetadata(name, value);
  if (options.gzip) context_.set_compression_algorithm(GRPC_COMPRESS_GZIP);
  call_ = client.stub_.PrepareCall(&context_, path, &queue_);
  call_->StartCall(tag(1));
  if (!wait(tag(1))) return;
  for (const std::string& message : messages) {
    grpc::Slice slice(message);
    grpc::ByteBuffer buffer(&slice, 1);
    call_->Write(buffer, tag(2));
    if (!wait(tag(2))) return;
  }
  call_->WritesDone(tag(3));
  wait(tag(3));
}

ControlStream::~ControlStream() {
  if (finished_) return;
  cancel();
  finish();
}

bool ControlStream::wait(void* expected) {
  void* got = nullptr;
  bool ok = false;
  if (!queue_.Next(&got, &ok) || got != expected)
    throw std::logic_error("control client: completion out of order");
  return ok;
}

std::optional<std::string> ControlStream::next() {
  grpc::ByteBuffer buffer;
  call_->Read(&buffer, tag(4));
  if (!wait(tag(4))) return std::nullopt;
  return contiguous(buffer);
}

CallResult ControlStream::finish() {
  finished_ = true;
  grpc::Status status;
  call_->Finish(&status, tag(5));
  wait(tag(5));
  CallResult result{.code = status.error_code(), .message = status.error_message()};
  for (const auto& [name, value] : context_.GetServerTrailingMetadata()) {
    result.trailers.emplace(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  return result;
}

}  // namespace halvane::testing
