/*
 * Drives one complete speed test through the program's window and gathers two views of it: the
 * rates the page displays and the requests the relay recorded. The environment is prepared first,
 * then the servers and the driver start, and only then the program, which inherits it all. After
 * the click on play, the page's own texts tell when the run has ended. The relay's log is read
 * last, so that it covers the whole run.
 */
#include "testing/support/speedtest_window.hpp"

#include <string>
#include <thread>

#include "testing/support/control_client.hpp"
#include "testing/support/provider_backend.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/speedtest_relay.hpp"
#include "testing/support/webdriver.hpp"
#include "testing/support/x_display.hpp"

namespace halvane::testing {

using namespace std::chrono_literals;

namespace {

// std::stod reads the leading number and ignores what follows, so "93.4 Mbps" gives 93.4. A text
// without a number, such as the placeholder "--", throws and becomes an error quoting it.
Result<double> shown_rate(WebSession& session, const WebElement& result) {
  auto text = session.text(result);
  if (!text) return std::unexpected(text.error());
  try {
    return std::stod(*text);
  } catch (const std::exception&) {
    return fail("the page shows no rate: \"" + *text + "\"");
  }
}

}  // namespace

Result<SpeedTestFigures> run_speed_test_in_window(double rate_mbit, const std::filesystem::path& screenshot) {
  // Declaration order matters: locals are destroyed in reverse, so the session and the driver go
  // before the backend, relay and display, and the sandbox restores the environment and deletes
  // its folder last.
  Sandbox box;
  VirtualDisplay display;
  box.set_env("DISPLAY", display.name());
  box.use_private_desktop_folders();
  box.set_env("NO_COLOR", "1");
  box.set_env("HALVANE_GRPC_PORT", std::to_string(free_local_port()));
  SpeedtestRelay relay(rate_mbit);
  // The backend is given the relay's port, so the relay must already be listening.
  ProviderBackend backend(box.root() / "backend", kTestBuildBackendPort, relay.port());
  WebDriver driver;

  auto session = driver.start_session(bin_dir() / "Halvane-test");
  if (!session) return fail("start the program under the driver: " + driver.output(), session.error());
  auto tab = session->find("[data-tab='SpeedTest']", 60s);
  if (!tab) return fail("find the speed-test tab", tab.error());
  if (auto clicked = session->click(*tab); !clicked) return fail("open the speed test", clicked.error());
  // The label is part of the selector, so this matches the button only while it offers play; the
  // wait for the end relies on the same selector.
  auto play = session->find("[data-testid='speedtest-button'][aria-label='play']");
  if (!play) return fail("find the play button", play.error());
  if (auto clicked = session->click(*play); !clicked) return fail("press play", clicked.error());

  // Ten seconds of download, ten of upload, then the ping; the button shows play again at the end.
  auto upload = session->find("[data-result='Upload']");
  if (!upload) return fail("find the upload result", upload.error());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Waiting for the upload figure comes first because the play button alone proves nothing: just
  // after the click it may still show its old label. Any text other than "--" means that the
  // upload has produced a figure.
  for (;;) {
    auto shown = session->text(*upload);
    if (!shown) return fail("read the upload result", shown.error());
    if (*shown != "--") break;
    if (std::chrono::steady_clock::now() >= deadline) return fail("the upload never ended: " + driver.output());
    std::this_thread::sleep_for(250ms);
  }
  // The first upload figure need not be the final one, so the rates are read only after the button
  // offers play again.
  if (auto ended = session->find("[data-testid='speedtest-button'][aria-label='play']", 60s); !ended)
    return fail("wait for the run's end", ended.error());
  if (auto saved = session->screenshot(screenshot); !saved) return fail("save the result's picture", saved.error());
  auto download = session->find("[data-result='Download']");
  if (!download) return fail("find the download result", download.error());

  SpeedTestFigures figures;
  auto download_mbit = shown_rate(*session, *download);
  if (!download_mbit) return fail("read the download result", download_mbit.error());
  auto upload_mbit = shown_rate(*session, *upload);
  if (!upload_mbit) return fail("read the upload result", upload_mbit.error());
  figures.download_mbit = *download_mbit;
  figures.upload_mbit = *upload_mbit;
  // The page makes every request's URL unique, so the engine's preflight cache never matches.
  for (const auto& request : relay.requests()) {
    figures.preflights += request.at("method") == "OPTIONS";
    figures.uploads += request.at("method") == "POST";
    figures.preflight_from_app = figures.preflight_from_app ||
                                 (request.at("method") == "OPTIONS" &&
                                  request.at("path").get<std::string>().starts_with("/speedtest/null") &&
                                  request.at("origin") == "halvane-app://localhost");
  }
  return figures;
}

}  // namespace halvane::testing
