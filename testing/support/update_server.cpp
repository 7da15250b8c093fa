/*
 * Runs a scripted update host and makes minisign signatures for the files it may offer. The test
 * and the server process share one script file: the constructor writes an empty one, script()
 * replaces it, and the server reads it when answering. Keys and signatures are files as well,
 * written by the minisign program and read back as text. Failures of the tool or of file access
 * here surface as std::runtime_error.
 */
#include "testing/support/update_server.hpp"

#include <stdexcept>
#include <vector>

#include "base/fs.hpp"
#include "base/process.hpp"

namespace halvane::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
  auto text = fs::read_file_no_follow(path);
  if (!text) throw std::runtime_error(text.error().to_string());
  return *text;
}

// An empty result means the tool could not be run, and its error is reported; a non-zero exit
// reports the tool's own stderr.
void run_minisign(std::vector<std::string> args) {
  auto ran = process::run(process::Command{"minisign", std::move(args)});
  if (!ran || ran->exit_code != 0) {
    throw std::runtime_error("minisign failed: " + (ran ? ran->stderr_bytes : ran.error().to_string()));
  }
}

// The script exists before the server reads it for the first request.
const std::filesystem::path& with_empty_script(const std::filesystem::path& script) {
  if (auto written = fs::write_file_atomic(script, "{}", 0600); !written) {
    throw std::runtime_error(written.error().to_string());
  }
  return script;
}

}  // namespace

// script_ is declared before server_ and so is initialised first; server_'s arguments depend on
// it, and evaluating them creates the file before the process starts.
UpdateServer::UpdateServer(std::filesystem::path folder)
    : script_(std::move(folder) / "update-host.json"),
      server_("update_server.py", {"--script", with_empty_script(script_).string()}, "update host") {}

std::string UpdateServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void UpdateServer::script(const nlohmann::json& script) const {
  if (auto written = fs::write_file_atomic(script_, script.dump(), 0600); !written) {
    throw std::runtime_error(written.error().to_string());
  }
}

nlohmann::json UpdateServer::requests() const { return server_.get("/_requests"); }

MinisignKey::MinisignKey(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  // -W makes a key without a password, so neither this call nor sign waits for one to be typed.
  // Without -f minisign refuses to overwrite an existing key, so the folder must not already hold
  // one.
  run_minisign({"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
}

std::string MinisignKey::public_key() const { return read_text(folder_ / "key.pub"); }

std::string MinisignKey::sign(const std::filesystem::path& file) const {
  // Only the file's name is kept: "a/app.bin" is signed into "app.bin.minisig" in the key folder.
  // Signing another file of the same name replaces that signature file, but not text already
  // returned.
  const auto signature = folder_ / (file.filename().string() + ".minisig");
  run_minisign({"-S", "-s", (folder_ / "key.sec").string(), "-m", file.string(), "-x", signature.string()});
  return read_text(signature);
}

}  // namespace halvane::testing
