#pragma once
// The read end of a child's output pipe on the asynchronous runtime: a
// descriptor on Linux, an overlapped pipe handle on Windows. Both take the
// executor and the native handle, which they then own.

#include <asio.hpp>

namespace halvane::async {

#ifdef _WIN32
using PipeStream = asio::windows::stream_handle;
#else
using PipeStream = asio::posix::stream_descriptor;
#endif

}  // namespace halvane::async
