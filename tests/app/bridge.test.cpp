// The bridge: per-load tokens, the permission check, the order of synchronous commands,
// event delivery and refusal texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/bridge.hpp"
#include "commands/command_table.hpp"
#include "commands/recording_app_handle.hpp"
#include "app/test_support.hpp"

namespace qv::app {
namespace {

using ::testing::ElementsAre;

// FakeHost records each framework command it receives, then answers every one with the JSON text
// "host". It guards the record with its own mutex because the bridge may call it from a thread
// other than the test's. The framework test reads this record to tell which commands were
// forwarded and which the bridge answered itself, and the refusal test expects it to stay empty.
struct FakeHost : FrameworkHost {
  std::mutex mutex;
  std::vector<std::string> calls;
  void framework_command(const std::shared_ptr<PageSession>& page, std::string_view group, std::string_view command,
                         const Json& args, commands::Responder respond) override {
    {
      std::lock_guard l(mutex);
      // For example, page "main", group "window", command "maximize" and args {"x":1} give `main
      // window|maximize {"x":1}`, the exact entry the framework test matches.
      calls.push_back(page->label + " " + std::string(group) + "|" + std::string(command) + " " + json::free_text(args));
    }
    // respond runs after the lock is released, so a responder that reaches framework_command again
    // does not block on this non-recursive mutex.
    respond(resolve_json("host"));
  }
};

// Calls of the bound test command, in the order they ran, and the threads they ran on.
std::mutex g_mutex;
// g_ran and g_threads are appended together under g_mutex, so index i of each describes the same
// call. They are globals shared by every test, which is why SetUp clears them.
std::vector<std::string> g_ran;
std::vector<std::thread::id> g_threads;

// Bound to pet_catalog_select in SetUp. It stores the "id" argument and the running thread and
// returns JSON null, which the bridge wraps as {"ok":true,"data":null}, the text the ordering test
// expects.
Result<JsonText> record_selection(commands::CommandCall& call) {
  std::lock_guard l(g_mutex);
  g_ran.push_back(call.text("id"));
  g_threads.push_back(std::this_thread::get_id());
  return JsonText{"null"};
}

// g_release holds slow_async in a 2 ms polling loop until it is set, so a test can keep one
// asynchronous command open while others run. The test resets it to false before starting the
// call.
std::atomic<bool> g_release{false};
Result<JsonText> slow_async(commands::CommandCall&) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The bridge wraps this result as {"ok":true,"data":"late"}.
  return JsonText{"\"late\""};
}

class BridgeTest : public ::testing::Test {
 protected:
  // Binding happens before each test, and the records are cleared under g_mutex so they start
  // empty.
  void SetUp() override {
    commands::bind_command("pet_catalog_select", &record_selection);
    commands::bind_command("ai_parse_schedule_image", &slow_async);
    std::lock_guard l(g_mutex);
    g_ran.clear();
    g_threads.clear();
  }
  // Turns the bridge's callback into a blocking call by waiting on a future. p is captured by
  // reference, which relies on f.get() not returning until the callback has set the value. The
  // default source {true, true} is the accepted origin; the tests flip either field to get a
  // refusal.
  commands::CallAnswer call(std::string_view token, std::string name, std::string args = "{}",
                            CallSource source = {true, true}) {
    std::promise<commands::CallAnswer> p;
    auto f = p.get_future();
    bridge.call(source, token, std::move(name), std::move(args),
                [&p](commands::CallAnswer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  // Collects what a page sink delivers. take() swaps the list out under the lock, so each call
  // returns only the messages that arrived since the previous take.
  struct Inbox {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::function<void(std::string)> sink() {
      return [this](std::string m) {
        std::lock_guard l(mutex);
        messages.push_back(std::move(m));
      };
    }
    std::vector<std::string> take() {
      std::lock_guard l(mutex);
      return std::exchange(messages, {});
    }
  };

  // Members are built top to bottom, so dir exists before app uses its path. bridge comes last
  // because it is built from context, app and host, and it is destroyed before them.
  test::TempDir dir;
  RecordingAppHandle app{dir.path()};
  AppContext context = build_app_context(EmbeddedAssetTable{});
  FakeHost host;
  Bridge bridge{context, app, host};
};

// Only the first call gets through. An empty token, an unknown token, a source with either flag
// false, and a token used after close_page all get the same ACL text. g_ran then shows that the
// command body ran exactly once.
TEST_F(BridgeTest, CallsNeedALiveTokenFromTheTopFrameOfAnOwnPage) {
  Inbox inbox;
  auto page = bridge.open_page("main", inbox.sink());
  EXPECT_TRUE(call(page->token, "pet_catalog_select", R"({"id":"a"})").resolved);
  const std::string refusal = "Command pet_catalog_select not allowed by ACL";
  EXPECT_EQ(call("", "pet_catalog_select", R"({"id":"a"})").text, refusal);
  EXPECT_EQ(call("not-a-token", "pet_catalog_select", R"({"id":"a"})").text, refusal);
  EXPECT_EQ(call(page->token, "pet_catalog_select", R"({"id":"a"})", {false, true}).text, refusal);
  EXPECT_EQ(call(page->token, "pet_catalog_select", R"({"id":"a"})", {true, false}).text, refusal);
  // plugin:app|version is allowed for main in the permission tables, yet it is still refused when
  // the source's second flag is false.
  EXPECT_EQ(call(page->token, "plugin:app|version", "{}", {true, false}).text,
            "Command plugin:app|version not allowed by ACL");
  // After close_page the same token no longer names a page.
  bridge.close_page(page->token);
  EXPECT_EQ(call(page->token, "pet_catalog_select", R"({"id":"a"})").text, refusal);
  std::lock_guard l(g_mutex);
  EXPECT_THAT(g_ran, ElementsAre("a"));
}

// Name lookup is exact. "File_list", which differs only in case, and "file_list " with a trailing
// space are both not found. The not-found text quotes the name verbatim, which gives a double
// space for the trailing-space case and for the empty name.
TEST_F(BridgeTest, RefusalTextsReachThePageUnchanged) {
  auto page = bridge.open_page("main", nullptr);
  struct Case {
    std::string name, args, text;
  };
  const Case cases[] = {
      {"File_list", "{}", "Command File_list not found"},
      {"file_list ", "{}", "Command file_list  not found"},
      {"", "{}", "Command  not found"},
      {"pet_catalog_select", "{}", "invalid args `id` for command `pet_catalog_select`: command pet_catalog_select missing required key id"},
      {"plugin:window|start_dragging", "{}", "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:dialog|message", "{}", "Command plugin:dialog|message not allowed by ACL"},
  };
  for (const auto& c : cases) {
    const auto a = call(page->token, c.name, c.args);
    EXPECT_FALSE(a.resolved) << c.name;
    // Only the prefix is pinned here; the decode tests fix the full detail text.
    if (c.name == "pet_catalog_select") {
      EXPECT_THAT(a.text, ::testing::StartsWith("invalid args `id` for command `pet_catalog_select`: ")) << a.text;
    } else {
      EXPECT_EQ(a.text, c.text);
    }
    // The same text travels inside the reply message.
    const std::string reply = reply_message(7, a);
    // The reply is a one-line JSON header carrying the id and the resolved flag, then a newline,
    // then the answer text unchanged, so refusal texts need no escaping.
    EXPECT_EQ(reply, "{\"id\":7,\"resolved\":false}\n" + a.text);
  }
  // Every call above has answered before this read, so no host call can still be in flight.
  EXPECT_TRUE(host.calls.empty()) << "a refused framework call never reaches the host";
}

// Issues 200 calls without waiting on any of them. The bridge must run them one at a time in
// arrival order, all on a single thread other than the test's.
TEST_F(BridgeTest, SynchronousCommandsRunInArrivalOrderOffTheCallingThread) {
  auto page = bridge.open_page("pet", nullptr);
  std::vector<std::future<commands::CallAnswer>> answers;
  std::vector<std::shared_ptr<std::promise<commands::CallAnswer>>> promises;
  for (int i = 0; i < 200; ++i) {
    // Each promise is held by a shared_ptr that the callback captures, so it stays alive until the
    // callback runs, whatever becomes of this loop's locals.
    auto p = std::make_shared<std::promise<commands::CallAnswer>>();
    answers.push_back(p->get_future());
    bridge.call({true, true}, page->token, "pet_catalog_select", "{\"id\":\"" + std::to_string(i) + "\"}",
                [p](commands::CallAnswer a) { p->set_value(std::move(a)); });
  }
  // The answers are awaited in issue order, and each must be the wrapped null from
  // record_selection.
  for (auto& f : answers) EXPECT_EQ(f.get().text, "{\"ok\":true,\"data\":null}");
  std::lock_guard l(g_mutex);
  ASSERT_EQ(g_ran.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(g_ran[static_cast<std::size_t>(i)], std::to_string(i));
  // Every recorded thread must differ from the test thread and match the first recorded one, which
  // proves a single worker served them all.
  for (const auto& t : g_threads) {
    EXPECT_NE(t, std::this_thread::get_id());
    EXPECT_EQ(t, g_threads.front()) << "one thread serves them all";
  }
}

// The slow command is started first and blocks inside slow_async. If it shared the serial queue,
// the quick call below would never return and the test would hang.
TEST_F(BridgeTest, AnAsynchronousCommandDoesNotHoldBackTheOthers) {
  auto page = bridge.open_page("main", nullptr);
  g_release = false;
  std::promise<commands::CallAnswer> slow;
  auto slow_answer = slow.get_future();
  bridge.call({true, true}, page->token, "ai_parse_schedule_image", R"({"filePath":"/tmp/x.png"})",
              [&slow](commands::CallAnswer a) { slow.set_value(std::move(a)); });
  EXPECT_TRUE(call(page->token, "pet_catalog_select", R"({"id":"quick"})").resolved);
  // wait_for(0) reporting timeout shows that the slow answer is still pending after the quick one
  // resolved.
  EXPECT_EQ(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  g_release = true;
  EXPECT_EQ(slow_answer.get().text, "{\"ok\":true,\"data\":\"late\"}");
}

TEST_F(BridgeTest, EventsReachTheListeningPagesOfTheirWindow) {
  Inbox main1, main2, pet;
  auto m1 = bridge.open_page("main", main1.sink());
  auto m2 = bridge.open_page("main", main2.sink());
  auto p = bridge.open_page("pet", pet.sink());
  // listen answers with the new listener id as text. m1's first two listeners get 1 and 2, and id
  // 2 is the one unlisten names later.
  EXPECT_EQ(call(m1->token, "plugin:event|listen", R"({"event":"pet://navigate"})").text, "1");
  EXPECT_EQ(call(m1->token, "plugin:event|listen", R"({"event":"mobile-sync-changed"})").text, "2");
  call(m2->token, "plugin:event|listen", R"({"event":"mobile-sync-changed"})");
  call(p->token, "plugin:event|listen", R"({"event":"pet://main-activity"})");
  call(p->token, "plugin:event|listen", R"({"event":"mobile-sync-changed"})");

  // emit_to reaches only the listening pages of the named window, while emit_all reaches every
  // listening page. The payload text is embedded as given in {"event":…,"payload":…}.
  bridge.emit_to("main", "pet://navigate", R"({"section":"today","targetId":null})");
  bridge.emit_all("mobile-sync-changed", "\"data\"");
  bridge.emit_to("pet", "pet://navigate", "{}");  // the pet page does not listen to it
  // main1 listens to both events and receives them in emit order.
  EXPECT_THAT(main1.take(), ElementsAre(R"({"event":"pet://navigate","payload":{"section":"today","targetId":null}})",
                                        R"({"event":"mobile-sync-changed","payload":"data"})"));
  EXPECT_THAT(main2.take(), ElementsAre(R"({"event":"mobile-sync-changed","payload":"data"})"));
  EXPECT_THAT(pet.take(), ElementsAre(R"({"event":"mobile-sync-changed","payload":"data"})"));

  // A page's own emit_to goes through the back end to the other window.
  EXPECT_TRUE(call(m1->token, "plugin:event|emit_to",
                   R"({"target":"pet","event":"pet://main-activity","payload":{"focused":true}})")
                  .resolved);
  // A page's own emit_to call resolves, and the event reaches the pet page's sink just as a
  // back-end emit_to would.
  EXPECT_THAT(pet.take(), ElementsAre(R"({"event":"pet://main-activity","payload":{"focused":true}})"));

  // After m1 drops listener 2 and m2 is closed, only the pet page still listens to
  // mobile-sync-changed, so this emit_all reaches pet alone.
  call(m1->token, "plugin:event|unlisten", R"({"event":"mobile-sync-changed","eventId":2})");
  bridge.close_page(m2->token);
  bridge.emit_all("mobile-sync-changed", "\"file\"");
  EXPECT_TRUE(main1.take().empty());
  EXPECT_TRUE(main2.take().empty());
  EXPECT_EQ(pet.take().size(), 1u);

  // An event name containing a space and "!" is refused.
  EXPECT_FALSE(call(p->token, "plugin:event|listen", R"({"event":"bad name!"})").resolved);
}

// The plugin:app and plugin:path commands are answered by the bridge itself, so host.calls ends up
// holding maximize only. join collapses "..": "/srv/Lessons", "a", "../b.txt" gives
// "/srv/Lessons/b.txt". basename drops the given ext. dirname ignores the trailing slash of
// "/a/b/". appData resolves to the handle's folder, dir.path().
TEST_F(BridgeTest, FrameworkCommandsAnsweredHereOrByTheHost) {
  auto page = bridge.open_page("main", nullptr);
  EXPECT_EQ(call(page->token, "plugin:app|version").text, "\"1.2.20\"");
  EXPECT_EQ(call(page->token, "plugin:app|name").text, "\"Quorvane\"");
  EXPECT_EQ(call(page->token, "plugin:app|identifier").text, "\"app.quorvane.desktop\"");
  EXPECT_EQ(call(page->token, "plugin:path|join", R"({"paths":["/srv/Lessons","a","../b.txt"]})").text,
            "\"/srv/Lessons/b.txt\"");
  EXPECT_EQ(call(page->token, "plugin:path|basename", R"({"path":"/a/教案.docx","ext":".docx"})").text, "\"教案\"");
  EXPECT_EQ(call(page->token, "plugin:path|dirname", R"({"path":"/a/b/"})").text, "\"/a\"");
  EXPECT_EQ(call(page->token, "plugin:path|resolve_directory", R"({"directory":"appData","path":"pets"})").text,
            json::string_text((dir.path() / "pets").string()));
  EXPECT_EQ(call(page->token, "plugin:window|maximize", R"({"x":1})").text, "\"host\"");
  // set_size with array args is refused before it reaches the host; host.calls shows only
  // maximize.
  EXPECT_FALSE(call(page->token, "plugin:window|set_size", "[1]").resolved);
  EXPECT_THAT(host.calls, ElementsAre("main window|maximize {\"x\":1}"));
}

// A call message is a JSON header line, a newline, then the raw argument text; without a newline
// the args default to "{}". Refused inputs are: empty text, a header that is not JSON, a missing
// id, a negative id, and a non-string cmd.
TEST(BridgeMessages, CallMessagesSplitTheirHeaderFromTheArguments) {
  auto m = parse_call_message("{\"id\":3,\"cmd\":\"file_list\",\"token\":\"t\"}\n{\"bytes\":[1,2,3]}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 3u);
  EXPECT_EQ(m->cmd, "file_list");
  EXPECT_EQ(m->token, "t");
  EXPECT_EQ(m->args, "{\"bytes\":[1,2,3]}");
  EXPECT_EQ(parse_call_message("{\"id\":3,\"cmd\":\"x\",\"token\":\"t\"}")->args, "{}");
  for (const char* bad : {"", "nonsense\n{}", "{\"cmd\":\"x\",\"token\":\"t\"}\n{}", "{\"id\":-1,\"cmd\":\"x\",\"token\":\"t\"}\n{}",
                          "{\"id\":1,\"cmd\":2,\"token\":\"t\"}\n{}"}) {
    EXPECT_FALSE(parse_call_message(bad)) << bad;
  }
  // An empty payload is rendered as null in an event message, and channel messages embed the
  // message JSON as given.
  EXPECT_EQ(reply_message(9, {true, "{\"ok\":true,\"data\":1}"}), "{\"id\":9,\"resolved\":true}\n{\"ok\":true,\"data\":1}");
  EXPECT_EQ(event_message("p0-file-system-changed", ""), "{\"event\":\"p0-file-system-changed\",\"payload\":null}");
  EXPECT_EQ(channel_message(4, "{\"event\":\"Finished\"}"), "{\"channel\":4,\"message\":{\"event\":\"Finished\"}}");
}

}  // namespace
}  // namespace qv::app
