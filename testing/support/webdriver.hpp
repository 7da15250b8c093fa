#pragma once
// Driving a real program window as a user would, through WebKitGTK's WebDriver (WebKitWebDriver,
// W3C WebDriver protocol over HTTP on loopback). The driver runs as a child of the test with the
// test's environment (the sandbox's variables, DISPLAY); a session starts the program itself,
// with "--automation" after the given arguments, and drives its first window's page: find
// elements by CSS selector, click them, type into them, read texts, take screenshots.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "testing/support/child_process.hpp"

namespace halvane::testing {

// An element of the page, as the driver names it.
struct WebElement {
  std::string id;
};

struct ElementRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class WebSession;

class WebDriver {
 public:
  // Starts /usr/bin/WebKitWebDriver on a free local port in the current environment and waits
  // until it answers; throws std::runtime_error when it cannot.
  WebDriver();
  ~WebDriver();  // ends the driver, which ends the program of a session still open
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  std::uint16_t port() const { return port_; }
  // What the driver printed so far.
  std::string output() const { return process_->output(); }

  // Starts `program` with `args` and "--automation", and a session on its first window. The wait
  // covers the program's start-up until its page exists.
  Result<WebSession> start_session(const std::filesystem::path& program, std::vector<std::string> args = {},
                                   std::chrono::seconds timeout = std::chrono::seconds(120));

 private:
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

class WebSession {
 public:
  WebSession(WebSession&& other) noexcept;
  WebSession& operator=(WebSession&&) = delete;
  WebSession(const WebSession&) = delete;
  ~WebSession();  // ends the session (and with it the program) unless `end` did

  const std::string& id() const { return id_; }

  // The first element matching the CSS selector, waiting until one is present.
  Result<WebElement> find(std::string_view css, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The first element matching the selector whose text contains `text`, waiting until one is present.
  Result<WebElement> find_with_text(std::string_view css, std::string_view text,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every element matching the selector now (none is no error).
  Result<std::vector<WebElement>> find_all(std::string_view css);
  // A click in the middle of the element, scrolled into view, as the pointer would give it.
  Status click(const WebElement& element);
  // Types `keys` into the element (focusing it first), key by key.
  Status send_keys(const WebElement& element, std::string_view keys);
  // The element's rendered text.
  Result<std::string> text(const WebElement& element);
  // The element's box in CSS pixels, relative to the page's viewport.
  Result<ElementRect> rect(const WebElement& element);
  // Runs `script` as the body of a function in the page with `args` as its arguments; its return
  // value.
  Result<nlohmann::json> execute(std::string_view script, const nlohmann::json& args = nlohmann::json::array());
  // The rendered text of the whole page.
  Result<std::string> page_text();
  // Waits until the page's text contains `text`; the error carries the last text seen.
  Status wait_for_text(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Saves a PNG picture of the page's viewport to `file` (folders made as needed).
  Status screenshot(const std::filesystem::path& file);
  // Ends the session; the driver then ends the program.
  Status end();

 private:
  friend class WebDriver;
  WebSession(std::uint16_t port, std::string id);
  Result<nlohmann::json> call(std::string_view method, const std::string& path, const nlohmann::json& body = nullptr);

  std::uint16_t port_ = 0;
  std::string id_;
};

// The folder for the pictures and logs a test keeps: "<build>/test-artefacts/<name>".
std::filesystem::path artefact_dir(std::string_view name);

}  // namespace halvane::testing
