#pragma once
// A thread of the program's own on which grpc++ callbacks hand over what they must not destroy
// themselves. grpc++ shuts its shared callback queue down when the last channel that uses it goes;
// when that happens on one of the queue's own threads, the queue is freed under the very thread
// that is serving it. A call holds its channel (through its context), so a call whose last
// reference goes in a callback lets it go here instead.

#include <memory>

namespace halvane::gui {

// Lets `object` go on the release thread, soon. The thread starts with the first call and lasts
// as long as the process.
void release_off_callback_thread(std::shared_ptr<void> object);

}  // namespace halvane::gui
