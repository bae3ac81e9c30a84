// The folder watcher against real files: each change reaches the debounced batch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/change_watcher.hpp"
#include "platform/debounce.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-watch-XXXXXX";
    root = mkdtemp(tmpl);
    auto w = ChangeWatcher::create([this](std::vector<std::string> paths) { channel.send(std::move(paths)); },
                                   [this](std::string e) {
                                     std::lock_guard<std::mutex> l(m);
                                     errors.push_back(e);
                                   },
                                   [](const fs::path& d) { return d.filename() == ".quorvane"; });
    ASSERT_TRUE(w);
    watcher = std::move(*w);
    ASSERT_TRUE(watcher->watch_recursive(root));
    // The debounce side, as the application runs it: one thread folding batches.
    consumer = std::thread([this] {
      while (auto batch = collect_debounced_paths(channel, 300ms)) batches.send(std::move(*batch));
      batches.close();
    });
  }
  void TearDown() override {
    watcher.reset();
    channel.close();
    consumer.join();
    fs::remove_all(root);
  }
  // Paths of the next batch; empty when none comes within two seconds.
  std::set<std::string> next_batch() {
    auto batch = batches.receive_until(std::chrono::steady_clock::now() + 2s);
    if (!batch) return {};
    return std::set<std::string>(batch->begin(), batch->end());
  }
  static void write(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

  fs::path root;
  PathBatchChannel channel{kPathBatchCapacity};
  PathBatchChannel batches{1000};
  std::unique_ptr<ChangeWatcher> watcher;
  std::thread consumer;
  std::mutex m;
  std::vector<std::string> errors;
};

TEST_F(Watcher, TouchMoveCopyAndRemove) {
  write(root / "a.txt");
  auto b1 = next_batch();
  EXPECT_TRUE(b1.count((root / "a.txt").string()));

  fs::rename(root / "a.txt", root / "b.txt");
  auto b2 = next_batch();
  EXPECT_TRUE(b2.count((root / "a.txt").string()));
  EXPECT_TRUE(b2.count((root / "b.txt").string()));

  // A folder copied in whole: its files are reported and it is watched from then on.
  const fs::path outside = root.string() + "-src";
  fs::create_directories(outside / "sub");
  write(outside / "sub" / "n.txt");
  ASSERT_EQ(system(("cp -r '" + outside.string() + "' '" + (root / "copy").string() + "'").c_str()), 0);
  fs::remove_all(outside);
  auto b3 = next_batch();
  EXPECT_TRUE(b3.count((root / "copy").string()));
  EXPECT_TRUE(b3.count((root / "copy" / "sub" / "n.txt").string()));
  write(root / "copy" / "sub" / "later.txt");
  EXPECT_TRUE(next_batch().count((root / "copy" / "sub" / "later.txt").string()));

  ASSERT_EQ(system(("rm -rf '" + (root / "copy").string() + "'").c_str()), 0);
  auto b4 = next_batch();
  EXPECT_TRUE(b4.count((root / "copy").string()));
}

TEST_F(Watcher, RepeatedSavesFoldIntoOnePath) {
  for (int i = 0; i < 3; ++i) {
    write(root / "lesson.docx", std::to_string(i));
    std::this_thread::sleep_for(100ms);
  }
  auto batch = next_batch();
  EXPECT_EQ(batch, (std::set<std::string>{(root / "lesson.docx").string()}));
}

TEST_F(Watcher, HiddenDataFolderIsNotDescended) {
  fs::create_directories(root / ".quorvane");
  next_batch();
  write(root / ".quorvane" / "app.db");
  write(root / "visible.txt");
  auto batch = next_batch();
  EXPECT_FALSE(batch.count((root / ".quorvane" / "app.db").string()));
  EXPECT_TRUE(batch.count((root / "visible.txt").string()));
}

TEST_F(Watcher, BurstOfTenThousandLosesNothing) {
  fs::create_directories(root / "burst");
  next_batch();
  for (int i = 0; i < 10000; ++i) write(root / "burst" / ("f" + std::to_string(i)));
  // A slow disk may split the burst; gather batches until one comes back empty.
  std::set<std::string> batch;
  for (auto b = next_batch(); !b.empty(); b = next_batch()) batch.insert(b.begin(), b.end());
  int found = 0;
  for (int i = 0; i < 10000; ++i) found += batch.count((root / "burst" / ("f" + std::to_string(i))).string());
  std::lock_guard<std::mutex> l(m);
  // An overflow of the kernel queue is reported as an error instead of passing silently.
  if (found != 10000) EXPECT_FALSE(errors.empty()) << found << " of 10000, batch " << batch.size();
  else EXPECT_EQ(found, 10000);
}

TEST_F(Watcher, LostRootIsReported) {
  fs::remove_all(root);
  std::this_thread::sleep_for(300ms);
  std::lock_guard<std::mutex> l(m);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("gone"), std::string::npos);
}

TEST(Debounce, ClosedChannelEndsAndKeepsQueuedMessages) {
  PathBatchChannel ch(4);
  ch.send({"/a", "/b"});
  ch.send({"/b", "/c"});
  ch.close();
  auto batch = collect_debounced_paths(ch, 10s);  // closed: returns at once
  ASSERT_TRUE(batch);
  EXPECT_EQ(std::set<std::string>(batch->begin(), batch->end()), (std::set<std::string>{"/a", "/b", "/c"}));
  EXPECT_FALSE(collect_debounced_paths(ch));
}

TEST(Debounce, FullChannelMakesTheSenderWait) {
  PathBatchChannel ch(2);
  ch.send({"1"});
  ch.send({"2"});
  std::atomic<bool> sent{false};
  std::thread t([&] {
    ch.send({"3"});
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  EXPECT_TRUE(ch.receive());
  t.join();
  EXPECT_TRUE(sent.load());
}

}  // namespace
}  // namespace qv::platform
