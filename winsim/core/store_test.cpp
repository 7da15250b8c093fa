/*
 * Tests the JSON state store through real files in a sandbox folder, and the fault injection that
 * keeps its entries and call counts in that store. The store tests cover concurrent updates,
 * missing and corrupt files, and changes that fail. The fault tests write faults.json by hand,
 * call injected_fault as an API function would, and then read the file back to check the count.
 */
#include "winsim/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "testing/support/sandbox.hpp"
#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/state.hpp"

namespace {

class StoreTest : public ::testing::Test {
 protected:
  // Writes the raw text straight to disk, past the store, so a test can plant content that
  // update_state would not produce.
  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(sandbox_.winsim_dir() / name) << text;
  }

  // GoogleTest builds a new fixture for each test, so each one has its own sandbox object.
  halvane::testing::Sandbox sandbox_;
};

TEST_F(StoreTest, ConcurrentUpdatesAreNotLost) {
  constexpr int kThreads = 8;
  constexpr int kUpdates = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Every update opens the lock file anew, and flock works per open file, so threads shut each
    // other out just as processes would. A failed ASSERT_TRUE leaves this lambda only, ending that
    // thread's updates.
    threads.emplace_back([] {
      for (int i = 0; i < kUpdates; ++i) {
        auto updated = winsim::update_state("counter.json", [](winsim::Json& doc) -> winsim::Outcome<void> {
          doc["count"] = doc.value("count", 0) + 1;
          return {};
        });
        ASSERT_TRUE(updated) << updated.error().detail;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 40 updates make 320; any lower count means that two updates read the same old
  // value.
  EXPECT_EQ(winsim::read_state("counter.json")->at("count"), kThreads * kUpdates);
}

TEST_F(StoreTest, MissingFileReadsAsEmptyObject) {
  EXPECT_EQ(*winsim::read_state("absent.json"), winsim::Json::object());
}

TEST_F(StoreTest, CorruptFileFailsAndStaysUntouched) {
  // The object is cut off after its key, so parsing fails before the change runs and the bytes
  // must stay the same.
  write_file("bad.json", "{\"a\": ");
  auto updated = winsim::update_state("bad.json", [](winsim::Json& doc) -> winsim::Outcome<void> {
    doc["a"] = 1;
    return {};
  });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().code, static_cast<std::uint32_t>(ERROR_INVALID_DATA));
  std::ifstream in(sandbox_.winsim_dir() / "bad.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"a\": ");
}

TEST_F(StoreTest, FailedChangeIsNotWritten) {
  auto updated = winsim::update_state("x.json", [](winsim::Json& doc) -> winsim::Outcome<void> {
    // This edit reaches the document in memory, but the error returned next must keep x.json from
    // being created.
    doc["a"] = 1;
    return winsim::failure(ERROR_ACCESS_DENIED);
  });
  ASSERT_FALSE(updated);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.winsim_dir() / "x.json"));
}

struct FaultCase {
  const char* entry;
  // The expected result of each call in order, starting with call 1; nullopt means that the call
  // goes through.
  std::vector<std::optional<std::uint32_t>> calls;
};

TEST_F(StoreTest, FaultsFailTheChosenCalls) {
  // An entry without nth fails the first call, and without times it fails one call. With nth 2 and
  // times 2, calls 2 and 3 fail; with times 0, failures go on from nth without end. A delay
  // without an error fails nothing.
  const std::vector<FaultCase> cases = {
      {R"({"error": 5})", {5, std::nullopt, std::nullopt}},
      {R"({"nth": 2, "error": 31})", {std::nullopt, 31, std::nullopt}},
      {R"({"nth": 2, "times": 2, "error": 6})", {std::nullopt, 6, 6, std::nullopt}},
      {R"({"nth": 3, "times": 0, "error": 87})", {std::nullopt, std::nullopt, 87, 87, 87}},
      {R"({"delay_ms": 1})", {std::nullopt, std::nullopt}},
      {R"({"nth": 2, "delay_ms": 1, "error": 5})", {std::nullopt, 5, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Rewriting the file for each case also drops the stored count, so numbering starts again at
    // call 1.
    write_file("faults.json", std::string(R"({"SetServiceStatus": )") + c.entry + "}");
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(winsim::injected_fault("SetServiceStatus"), c.calls[i]) << "call " << i + 1;
    }
    // The count covers calls that went through as well as failed ones: 3 for the first case, of
    // which one failed.
    EXPECT_EQ(winsim::read_state("faults.json")->at("SetServiceStatus").at("calls"), c.calls.size());
  }
}

TEST_F(StoreTest, CallsWithoutAnEntryNeitherFailNorCount) {
  EXPECT_EQ(winsim::injected_fault("SetServiceStatus"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.winsim_dir() / "faults.json"));
  // An entry for another name must not match, and it must not gain a count either.
  write_file("faults.json", R"({"sc start": {"error": 5}})");
  EXPECT_EQ(winsim::injected_fault("SetServiceStatus"), std::nullopt);
  EXPECT_FALSE(winsim::read_state("faults.json")->at("sc start").contains("calls"));
}

}  // namespace
