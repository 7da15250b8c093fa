// The driver library loader; kept apart from the address types (see nt/records.hpp).
#include "daemon/wireguard_api/nt/driver.hpp"

#include <gtest/gtest.h>

#include "daemon/wireguard_api/error.hpp"
#include "testing/support/sandbox.hpp"
#include "winsim/store.hpp"

namespace halvane::wireguard_api {
namespace {

using winsim::Json;

// Replaces the whole record under `call`, so a count kept there from earlier calls is dropped too.
// ASSERT_TRUE returns from this helper alone; the test goes on after a failed write.
void inject(const std::string& call, std::uint32_t error, int nth) {
  ASSERT_TRUE(winsim::update_state("faults.json", [&](Json& doc) -> winsim::Outcome<void> {
    doc[call] = {{"nth", nth}, {"error", error}};
    return {};
  }));
}

// Needs an earlier inject() for the same name, because at() fails on a missing entry. A record
// without a count reads as 0.
std::uint64_t calls(const std::string& call) {
  return winsim::read_state("faults.json")->at(call).value("calls", std::uint64_t{0});
}

class WireguardDriverLoadTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
};

TEST_F(WireguardDriverLoadTest, AFailedLoadIsRememberedAndNeverRetried) {
  inject("LoadLibraryExW", 5, 1000);  // counts the calls, fails none of them
  DriverSlot slot([this]() -> Result<std::filesystem::path> { return sandbox_.root(); });
  // The second pass must throw the same text from the remembered failure; a fresh attempt would
  // raise the count checked below to 2.
  for (int i = 0; i < 2; ++i) {
    try {
      slot.library();
      FAIL() << "loaded a library that is not there";
    } catch (const LibraryUnusable& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "Failed to load wireguard.dll — ensure it is next to the executable: LoadLibraryExW: The specified "
          "module could not be found. (os error 126)");
    }
  }
  EXPECT_EQ(calls("LoadLibraryExW"), 1u);
}

TEST_F(WireguardDriverLoadTest, AMissingEntryPointFailsTheLoad) {
  // Fails the fifth lookup, so the name expected below depends on the loader's lookup order:
  // moving an entry point changes it.
  inject("GetProcAddress", 127, 5);
  auto loaded = load_wireguard_dll(testing::bin_dir());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().description(),
            "Failed to load wireguard.dll — ensure it is next to the executable");
  // The outer error holds only the general advice; the failing call and its system error sit in
  // the cause.
  EXPECT_EQ(
      loaded.error().cause()->description(),
      "GetProcAddress(WireGuardGetRunningDriverVersion): The specified procedure could not be found. (os "
      "error 127)");
}

}  // namespace
}  // namespace halvane::wireguard_api
