#pragma once
// The daemon names its own process in its "run" folder (base/daemon_process_record.hpp), so that
// the GUI program of a standard user can tell the daemon in the console from any other listener
// on its port.

#include "base/error.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {

// Writes "<program data>\<brand_name>\run\daemon_process.json" with this process's identifier and
// creation time, replacing an older record at once. The folders are opened without following a
// link and must be the daemon's own, as the auth token left them; otherwise nothing is written
// and the error names the folder.
Status record_daemon_process(const Branding& branding);

}  // namespace halvane::daemon
