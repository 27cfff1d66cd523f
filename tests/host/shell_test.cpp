// The window shell's pieces that run without a display: tray menu, bridge, links.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <future>

#include "async_runtime.h"
#include "command_router.h"
#include "external_links.h"
#include "host_bridge.h"
#include "main_window.h"
#include "scene_graph.h"
#include "tray.h"

using namespace corvella;

namespace {

// Qt allows one application object per process, so the tests share this one, built on first use.
// QApplication keeps references to argc and argv, which is why they are static. The object is
// never deleted, so no Qt teardown runs during static destruction.
QApplication& app() {
  static int argc = 1;
  static char name[] = "shell_test";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    // Qt picks its platform plugin while the application is constructed, so this must come first.
    // With offscreen no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

// A QPixmap needs a running QGuiApplication, so call app() before this.
QIcon test_icon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::darkCyan);
  return QIcon(pixmap);
}

}  // namespace

TEST(Tray, RefusesToStartWithoutTheDefaultIcon) {
  app();
  // The window icon is global to the application and another test sets it, so it is cleared here
  // rather than assumed empty.
  QApplication::setWindowIcon(QIcon());
  EXPECT_THROW(build_tray(nullptr), std::runtime_error);
}

TEST(Tray, HasTheThreeItemsInOrder) {
  app();
  QApplication::setWindowIcon(test_icon());
  QWidget window;
  QSystemTrayIcon* tray = build_tray(&window);
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->objectName(), "main-tray");
  EXPECT_EQ(tray->toolTip(), "Corvella");
  EXPECT_FALSE(tray->icon().isNull());
  const QList<QAction*> actions = tray->contextMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  // Clicks are told apart by these object names, the same strings handle_tray_item takes, so they
  // must stay as they are even if the visible texts change.
  const char* ids[] = {"show", "hide", "quit"};
  const char* texts[] = {"Show Toolbar", "Hide Toolbar", "Quit Corvella"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(actions[i]->objectName(), ids[i]);
    EXPECT_EQ(actions[i]->text(), texts[i]);
    EXPECT_TRUE(actions[i]->isEnabled());
  }
  EXPECT_TRUE(actions[0]->shortcut().isEmpty());
  EXPECT_EQ(actions[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  // build_tray hands back a raw pointer. The test deletes the tray while `window`, which it was
  // built with, still exists.
  delete tray;
}

TEST(Tray, HideThenShowBringsTheWindowBackInPlace) {
  app();
  QWidget window;
  window.move(300, 200);
  window.show();
  // Taken after show, so that it is the position actually in effect, which the second show has to
  // restore.
  const QPoint place = window.pos();
  handle_tray_item("hide", &window);
  EXPECT_FALSE(window.isVisible());
  // Sent while the window is hidden, so an unknown id that fell through to showing it would be
  // noticed.
  handle_tray_item("unknown", &window);
  EXPECT_FALSE(window.isVisible());
  handle_tray_item("show", &window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.pos(), place);
  handle_tray_item("show", nullptr);  // no window: nothing happens
  handle_tray_item("Hide", &window);  // ids match exactly
  EXPECT_TRUE(window.isVisible());
}

TEST(Tray, QuitEndsTheLoopWithZero) {
  app();
  // A zero timer fires only once the event loop runs. Quitting before exec would have no effect,
  // and exec would then never return.
  QTimer::singleShot(0, [] { handle_tray_item("quit", nullptr); });
  EXPECT_EQ(QApplication::exec(), 0);
}

// Covers the four outcomes of a call: a main-thread result, a failure thrown on a worker, an
// unknown command and arguments that are not valid JSON. Each must produce exactly one `answered`
// signal, or the wait below times out.
TEST(HostBridge, AnswersMainAndAsyncCallsByCallId) {
  app();
  CommandList table{
      {"twice", Runs::Main, [](const Args& a, CommandContext&) -> nlohmann::json { return a.number("n") * 2; }},
      {"later", Runs::Async, [](const Args&, CommandContext&) -> nlohmann::json { throw CommandFailure("Nope"); }},
  };
  CommandRouter router(table, run_async);
  HostBridge bridge(router, {});
  QSignalSpy spy(&bridge, &HostBridge::answered);
  bridge.invoke("1", "twice", R"({"n":21})");
  bridge.invoke("2", "later", "{}");
  bridge.invoke("3", "missing", "{}");
  bridge.invoke("4", "twice", "{");
  while (spy.size() < 4) ASSERT_TRUE(spy.wait(5000));
  // The worker's answer can arrive at any point among the others, so answers are looked up by call
  // id and not by position.
  std::map<QString, std::pair<bool, QString>> answers;
  for (const auto& args : spy) answers[args[0].toString()] = {args[1].toBool(), args[2].toString()};
  // The payload is JSON text. The result is a floating-point number, so 21 doubled is written as
  // 42.0 and not 42.
  EXPECT_EQ(answers["1"], std::make_pair(true, QString("42.0")));
  // The text of a CommandFailure arrives as it is, without JSON quotes, unlike a successful string
  // result.
  EXPECT_EQ(answers["2"], std::make_pair(false, QString("Nope")));
  EXPECT_FALSE(answers["3"].first);
  EXPECT_TRUE(answers["3"].second.contains("missing"));
  EXPECT_FALSE(answers["4"].first);
}

// A streamed call's pieces leave as `streamed`, in the order the worker produced them
// and all before the call's own answer.
TEST(HostBridge, SendsAStreamsPiecesInOrderBeforeItsAnswer) {
  app();
  CommandList table{
      {"streams", Runs::Async,
       [](const Args& a, CommandContext& context) -> nlohmann::json {
         const std::string id = a.string("streamId");
         // Each piece is itself JSON text with a comma inside, such as {"text":"0,"}, so joining
         // or splitting pieces on commas would show up as a wrong payload.
         for (int i = 0; i < 500; ++i) context.stream(id, "{\"text\":\"" + std::to_string(i) + ",\"}");
         return "done";
       }},
  };
  CommandRouter router(table, run_async);
  HostBridge bridge(router, {});
  // One list for both signals keeps their relative order, which two separate spies would lose.
  std::vector<std::pair<QString, QString>> events;  // ("streamed" or "answered", payload)
  QObject::connect(&bridge, &HostBridge::streamed,
                   [&](const QString& id, const QString& delta) { events.emplace_back("streamed " + id, delta); });
  QObject::connect(&bridge, &HostBridge::answered, [&](const QString& call, bool, const QString& payload) {
    events.emplace_back("answered " + call, payload);
  });
  bridge.invoke("7", "streams", R"({"streamId":"a"})");
  bridge.invoke("8", "streams", R"({"streamId":"b"})");
  // Created after both calls, so the count of two relies on no answer being emitted before this
  // line. Answers are delivered while spy.wait runs the event loop.
  QSignalSpy spy(&bridge, &HostBridge::answered);
  while (spy.size() < 2) ASSERT_TRUE(spy.wait(5000));
  // The two streams may interleave freely. Order is checked within one stream at a time, against
  // the answer of the call that started it.
  for (const QString id : {"a", "b"}) {
    int next = 0;
    bool answered = false;
    const QString call = id == "a" ? "7" : "8";
    for (const auto& [what, payload] : events) {
      if (what == "streamed " + id) {
        EXPECT_FALSE(answered) << "a piece after the answer";
        // `next` counts only this stream's pieces, so a lost, repeated or swapped piece shows up
        // as a mismatch from that point on.
        EXPECT_EQ(payload, QString("{\"text\":\"%1,\"}").arg(next++));
      } else if (what == "answered " + call) {
        answered = true;
      }
    }
    EXPECT_EQ(next, 500);
    EXPECT_TRUE(answered);
  }
}

// Calls waiting for their answers are bounded: the last one within the bound is
// served, the next is refused at once, and once answers have gone out calls are
// served again.
TEST(HostBridge, RefusesCallsPastTheBoundAtOnce) {
  app();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  CommandList table{
      {"hold", Runs::Async,
       [released](const Args&, CommandContext&) -> nlohmann::json {
         // The tasks run on the test's own thread, so the promise must be fulfilled before any of
         // them is called, or this wait would block forever.
         released.wait();
         return true;
       }},
  };
  // Every held call is queued, none runs before the release: no worker is needed.
  std::vector<std::function<void()>> parked;
  // Stands in for the worker pool: a dispatched task is only stored, so calls stay unanswered for
  // as long as the test wants.
  CommandRouter router(table, [&parked](std::function<void()> task) { parked.push_back(std::move(task)); });
  HostBridge bridge(router, {});
  QSignalSpy spy(&bridge, &HostBridge::answered);
  // Ids run from 0 to kMaxCallsInFlight - 1, which fills the bound exactly without passing it.
  for (int i = 0; i < kMaxCallsInFlight; ++i) bridge.invoke(QString::number(i), "hold", "{}");
  EXPECT_EQ(parked.size(), static_cast<std::size_t>(kMaxCallsInFlight));
  EXPECT_EQ(spy.size(), 0);
  bridge.invoke("one-too-many", "hold", "{}");
  // No event loop has run since the call, so a queued refusal would leave the spy empty here.
  ASSERT_EQ(spy.size(), 1);  // answered within the call
  EXPECT_EQ(spy[0][0].toString(), "one-too-many");
  EXPECT_FALSE(spy[0][1].toBool());
  EXPECT_EQ(spy[0][2].toString().toStdString(), too_many_calls_text());
  EXPECT_EQ(parked.size(), static_cast<std::size_t>(kMaxCallsInFlight));  // nothing more queued

  release.set_value();
  // Running the tasks is not enough to make room: the wait that follows lets their answers go out
  // before another call is tried.
  for (auto& task : parked) task();
  while (spy.size() < kMaxCallsInFlight + 1) ASSERT_TRUE(spy.wait(5000));
  bridge.invoke("again", "hold", "{}");
  // Finished tasks stay in `parked`, so the accepted call makes the size one more than the bound.
  // back() is then that new task.
  ASSERT_EQ(parked.size(), static_cast<std::size_t>(kMaxCallsInFlight) + 1);
  parked.back()();
  while (spy.size() < kMaxCallsInFlight + 2) ASSERT_TRUE(spy.wait(5000));
  EXPECT_EQ(spy.back()[0].toString(), "again");
  EXPECT_TRUE(spy.back()[1].toBool());
}

// The page may send values of any JSON type and text that is not well-formed UTF-16:
// every call is answered under its own id, and nothing altered reaches a command.
TEST(HostBridge, AnswersCallsOfEveryTypeAndRefusesIllFormedText) {
  app();
  // Records the text the command really received, so that a refused call that ran anyway is caught
  // at the end.
  std::vector<std::string> seen;
  CommandList table{
      {"keep", Runs::Main,
       [&seen](const Args& a, CommandContext&) -> nlohmann::json {
         seen.push_back(a.string("text"));
         return a.string("text");
       }},
  };
  CommandRouter router(table, run_async);
  HostBridge bridge(router, {});
  QSignalSpy spy(&bridge, &HostBridge::answered);
  // Half of a surrogate pair on its own is legal in a QString but has no valid UTF-8 form. A
  // silent conversion would hand the command altered text.
  const QString lone_high = QString(QChar(0xD800));
  const QString lone_low = QString(QChar(0xDC00));
  // All three inputs are QJsonValue because the page, not the host, decides their types. `payload`
  // is JSON text on success and a plain message on failure.
  struct Case {
    QJsonValue id, name, args;
    QString answered_id;
    bool ok;
    QString payload;
  };
  const Case cases[] = {
      {"s", "keep", R"({"text":"caf\u00e9 \ud83d\ude00"})", "s", true, QString::fromUtf8("\"caf\u00e9 \U0001F600\"")},
      {7, "keep", R"({"text":"n"})", "7", true, "\"n\""},
      {QJsonArray{1, "a"}, "keep", R"({"text":"a"})", R"([1,"a"])", true, "\"a\""},
      {QJsonValue::Null, "keep", R"({"text":"z"})", "null", true, "\"z\""},
      {"num", 5, "{}", "num", false, "command 5 not found"},
      {"bool", true, "{}", "bool", false, "command true not found"},
      {"null", QJsonValue::Null, "{}", "null", false, "command null not found"},
      {"arr", QJsonArray{"keep"}, "{}", "arr", false, R"(command ["keep"] not found)"},
      {"obj", QJsonObject{{"keep", 1}}, "{}", "obj", false, R"(command {"keep":1} not found)"},
      {"args-obj", "keep", QJsonObject{{"text", "x"}}, "args-obj", false,
       "invalid args for command keep: arguments must be sent as JSON text"},
      {"args-num", "keep", 1, "args-num", false, "invalid args for command keep: arguments must be sent as JSON text"},
      {"args-null", "keep", QJsonValue::Null, "args-null", false,
       "invalid args for command keep: arguments must be sent as JSON text"},
      {"high", "keep", "{\"text\":\"a" + lone_high + "b\"}", "high", false,
       "invalid args for command keep: not valid Unicode text"},
      {"low-end", "keep", "{\"text\":\"ab\"}" + lone_low, "low-end", false,
       "invalid args for command keep: not valid Unicode text"},
      {"high-end", "keep", "{\"text\":\"ab\"}" + lone_high, "high-end", false,
       "invalid args for command keep: not valid Unicode text"},
      {"name", "kee" + lone_low, R"({"text":"x"})", "name", false, "command kee? not found"},
      {"escaped", "keep", R"({"text":"a\ud800b"})", "escaped", false, "invalid args for command keep: not valid JSON"},
  };
  for (const auto& c : cases) bridge.invoke(c.id, c.name, c.args);
  const auto count = static_cast<int>(std::size(cases));
  while (spy.size() < count) ASSERT_TRUE(spy.wait(5000));
  // The loop above stops at `count` or more, so this catches a call that was answered twice.
  ASSERT_EQ(spy.size(), count);
  for (int i = 0; i < count; ++i) {
    // Compared by position: with no async command in the table, answers are expected in the order
    // of the calls.
    EXPECT_EQ(spy[i][0].toString(), cases[i].answered_id) << i;
    EXPECT_EQ(spy[i][1].toBool(), cases[i].ok) << i;
    EXPECT_EQ(spy[i][2].toString(), cases[i].payload) << i;
  }
  // Only the first four rows reach the command. The JSON escapes arrive as UTF-8, with the
  // surrogate pair joined into one four-byte character.
  EXPECT_EQ(seen, (std::vector<std::string>{"caf\xC3\xA9 \xF0\x9F\x98\x80", "n", "a", "z"}));
}

// Calls from a document that is not the interface get no answer and run nothing.
TEST(HostBridge, IgnoresCallsFromOtherDocuments) {
  app();
  int ran = 0;
  CommandList table{{"count", Runs::Main, [&ran](const Args&, CommandContext&) -> nlohmann::json { return ++ran; }}};
  CommandRouter router(table, run_async);
  HostBridge bridge(router, {});
  bool interface = false;
  // The check captures the flag by reference and is consulted per call, so flipping the flag later
  // changes how the next call is treated.
  bridge.set_caller_check([&] { return interface; });
  QSignalSpy spy(&bridge, &HostBridge::answered);
  bridge.invoke("1", "count", "{}");
  // Gives a wrongly queued call the chance to run before the counter is read.
  QApplication::processEvents();
  EXPECT_EQ(ran, 0);
  interface = true;
  bridge.invoke("2", "count", "{}");
  while (spy.size() < 1) ASSERT_TRUE(spy.wait(5000));
  EXPECT_EQ(ran, 1);
  // One answer in total, and it belongs to call 2, so call 1 was dropped and not merely delayed.
  EXPECT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toString(), QString("2"));
}

TEST(MainWindow, OnlyTheInterfacesOriginCounts) {
  for (const char* url : {"app://ui/", "app://ui/index.html", "app://ui/missing.html#x", "APP://UI/"})
    EXPECT_TRUE(is_interface_url(QUrl(url))) << url;
  // Each near miss differs in one part: host, port, user name or scheme. In app:ui the text after
  // the colon is a path, so there is no host to match.
  for (const char* url :
       {"about:blank", "app://other/", "app://ui:8080/", "app://u@ui/", "http://ui/", "data:text/html,x", "app:ui", ""})
    EXPECT_FALSE(is_interface_url(QUrl(url))) << url;
}

TEST(HostBridge, OpensOnlyOrdinaryLinksOutside) {
  for (const char* url : {"http://example.com", "https://example.com/a?b", "mailto:a@b.c", "tel:+100"})
    EXPECT_TRUE(is_external_link(url)) << url;
  for (const char* url :
       {"javascript:alert(1)", "file:///etc/passwd", "app://ui/index.html", "HTTPS://x", " https://x", ""})
    EXPECT_FALSE(is_external_link(url)) << url;
}

TEST(SceneGraph, AGpuDeviceIsARenderNodeOrACard) {
  struct Case {
    std::vector<std::string> entries;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"by-path"}, false},
      {{"renderD128"}, true},
      {{"card0"}, true},
      {{"by-path", "card1", "renderD129"}, true},
      {{"controlD64"}, false},
  };
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const auto root = std::filesystem::temp_directory_path() / ("scene_graph_test_" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    // Clears the previous case's entries, which would otherwise make a later case look as if it
    // had a GPU.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // Ordinary files stand in for device nodes, so the decision here rests on the entry names
    // alone: renderD128 or card0 counts, while controlD64 and by-path do not.
    for (const auto& name : c.entries) std::ofstream(root / name).put('\n');
    EXPECT_EQ(has_gpu_device(root), c.gpu) << testing::PrintToString(c.entries);
  }
  // Cleans up and also sets the scene for the last check, which needs the folder to be gone.
  std::filesystem::remove_all(root);
  // No such folder (a container without graphics devices).
  EXPECT_FALSE(has_gpu_device(root));
}
