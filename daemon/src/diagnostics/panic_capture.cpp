#include "daemon/src/diagnostics/panic_capture.hpp"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "daemon/src/diagnostics/crash_client.hpp"
#include "daemon/src/diagnostics/system_probe.hpp"

namespace halvane::diagnostics {
namespace {

constexpr auto kPanicFlushTimeout = std::chrono::seconds(2);

std::string demangle(const char* name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : name;
}

// The calling thread's stack, outermost caller first, with the names demangled.
std::vector<StackFrame> current_stack() {
  std::vector<StackFrame> frames = capture_stack();
  for (StackFrame& frame : frames) {
    if (!frame.function.empty()) frame.function = demangle(frame.function.c_str());
  }
  return frames;
}

void capture_panic(std::string_view type, std::string_view message, std::string_view task) {
  const std::shared_ptr<Client> client = bound_client();
  if (!client) return;
  try {
    Event event = client->new_event(EventLevel::Fatal, "panic", std::string(message));
    if (!task.empty()) event.extra.push_back({"task", std::string(task)});
    event.exception = ExceptionInfo{std::string(type), std::string(message), current_stack()};
    client->capture(std::move(event));
  } catch (...) {
    // A report that cannot be built is lost; the panic itself goes on.
  }
}

void write_to_stderr(std::string_view message) {
  const std::string line = "panic: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void end_process(std::string_view type, std::string_view message) {
  static std::atomic<bool> ending{false};
  static std::atomic<std::thread::id> ending_thread;
  if (ending.exchange(true)) {
    // A panic while reporting a panic ends at once; a panic on another thread waits for the first to exit.
    if (ending_thread.load() == std::this_thread::get_id()) {
      write_to_stderr(message);
      std::_Exit(kPanicExitCode);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  ending_thread.store(std::this_thread::get_id());
  capture_panic(type, message, "");
  if (const std::shared_ptr<Client> client = bound_client()) client->flush(kPanicFlushTimeout);
  write_to_stderr(message);
  std::_Exit(kPanicExitCode);
}

[[noreturn]] void on_terminate() {
  const std::exception_ptr active = std::current_exception();
  if (!active) end_process("panic", "std::terminate called without an active exception");
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string type_name = type != nullptr ? demangle(type->name()) : "panic";
  try {
    std::rethrow_exception(active);
  } catch (const std::exception& error) {
    end_process(type_name, error.what());
  } catch (...) {
    end_process(type_name, "uncaught exception of type " + type_name);
  }
}

}  // namespace

void install_panic_capture() { std::set_terminate(on_terminate); }

void panic(std::string_view message) { end_process("panic", message); }

void report_panic(std::string_view task, std::string_view message) { capture_panic("panic", message, task); }

}  // namespace halvane::diagnostics
