#include "platform/gui/modal.h"

#include <QApplication>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "platform/gui/dialog.h"
#include "platform/gui/edits.h"
#include "platform/gui/keys.h"
#include "platform/gui/statics.h"
#include "testing/gui_support.h"

namespace orvex::gui {
namespace {

using testing::show_active;
using testing::take_all;

// An owner with a button, and the window that runs over it with a text and its own small window.
struct Loop : ::testing::Test {
  Dialog owner{nullptr, {50, 50}, {500, 400}};
  PushButton* owner_button = new PushButton(owner.drawing_area(), {10, 10}, {80, 30});
  Dialog dlg{&owner, {100, 100}, {400, 300}};
  MultiLineEdit* edit = new MultiLineEdit(dlg.drawing_area(), {10, 100}, {200, 150});
  Dialog owned{&dlg, {120, 120}, {100, 80}};
  int owner_presses = 0;
  std::vector<std::string> closed, resized;

  void SetUp() override {
    owner_button->activate = [this] { ++owner_presses; };
    for (auto [w, name] : {std::pair<Dialog*, const char*>{&owner, "owner"}, {&dlg, "dlg"}, {&owned, "owned"}}) {
      w->on_close = [this, name = std::string(name)] { closed.push_back(name); };
      w->on_resize = [this, name = std::string(name)](Size, Size) { resized.push_back(name); };
      w->create();
    }
    owner_button->create();
    edit->create();
    show_active(&owner);
    show_active(&dlg);
    edit->set_focus();
    take_all();
  }
  void TearDown() override { clear_events(); }

  static AppEvent event(Event code, QObject* target) {
    AppEvent e;
    e.code = code;
    e.target = target;
    e.receiver = target;
    return e;
  }
  // Every event queued so far through the loop; true when one of them ended it.
  bool step_all(WindowLoop& loop) {
    bool ended = false;
    for (const AppEvent& e : take_all()) ended = loop.step(e) || ended;
    return ended;
  }
};

TEST_F(Loop, KeysTypedInTheWindowGoThroughTheTable) {
  std::string ran;
  LoopRules rules;
  rules.keys['a'] = [&](const AppEvent&) { return ran += "a", true; };
  rules.keys['b'] = [&](const AppEvent&) { return ran += "b", false; };
  rules.other_keys = [&](const AppEvent& e) {
    ran += "*";
    return e.mp1 == 'c';
  };
  WindowLoop loop(dlg, std::move(rules));
  struct Case {
    char key;
    const char* ran;   // actions run for it
    const char* text;  // what reached the text
  } cases[] = {
      {'a', "a", ""},   // used up by its action
      {'b', "b", "b"},  // the action hands it on as well
      {'c', "*", ""},   // not in the table: the other keys' action uses it up
      {'d', "*", "d"},  // ... or hands it on
  };
  for (const Case& c : cases) {
    ran.clear();
    edit->setPlainText("");
    QTest::keyClick(edit, c.key);
    EXPECT_FALSE(step_all(loop)) << c.key;
    EXPECT_EQ(ran, c.ran) << c.key;
    EXPECT_EQ(edit->toPlainText().toStdString(), c.text) << c.key;
  }
  // Keys of a window it owns are not the table's: they are handed on.
  ran.clear();
  EXPECT_FALSE(loop.step([&] {
    AppEvent e = event(Event::Key, &owned);
    e.mp1 = 'a';
    return e;
  }()));
  EXPECT_EQ(ran, "");
}

TEST_F(Loop, EnterPressesOnlyAPushButton) {
  auto* ok = new PushButton(dlg.drawing_area(), {10, 10}, {80, 30});
  ok->create();
  EXPECT_FALSE(press_button(event(Event::Key, edit)));
  EXPECT_TRUE(take_all().empty());
  EXPECT_TRUE(press_button(event(Event::Key, ok)));
  const std::vector<AppEvent> posted = take_all();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, Event::Activate);
  EXPECT_EQ(posted[0].target, ok);
}

TEST_F(Loop, InputForAWaitingWindowIsDroppedTheRestIsHandedOn) {
  WindowLoop loop(dlg, {});
  struct Case {
    Event code;
    QObject* target;
    bool ends;
    std::vector<std::string> closed, resized;
    int presses;
  } cases[] = {
      {Event::Close, &owner, false, {}, {}, 0},       // the owner's close box waits
      {Event::Activate, owner_button, false, {}, {}, 0},
      {Event::Close, nullptr, false, {}, {}, 0},      // a close request to nobody
      {Event::Resize, &owner, false, {}, {"owner"}, 0},  // not input: the owner follows its size
      {Event::Close, &owned, true, {"owned"}, {}, 0},
      {Event::Close, &dlg, true, {"dlg"}, {}, 0},
  };
  for (const Case& c : cases) {
    closed.clear();
    resized.clear();
    owner_presses = 0;
    EXPECT_EQ(loop.step(event(c.code, c.target)), c.ends) << static_cast<int>(c.code);
    EXPECT_EQ(closed, c.closed) << static_cast<int>(c.code);
    EXPECT_EQ(resized, c.resized) << static_cast<int>(c.code);
    EXPECT_EQ(owner_presses, c.presses);
  }
}

TEST_F(Loop, TheRulesSayWhenItEnds) {
  const Event tick = static_cast<Event>(static_cast<int>(Event::User) + 1);
  std::vector<Event> asked;
  WindowLoop loop(dlg, {.ends = [&](const AppEvent& e) {
                          asked.push_back(e.code);
                          return e.code == tick;
                        }});
  postAppEvent(Event::Close, 0, 0, &dlg);
  postAppEvent(Event::Close, 0, 0, &owner);  // dropped: not asked
  postAppEvent(tick, 0, 0, &dlg);
  postAppEvent(Event::User, 0, 0, &dlg);
  loop.run();
  EXPECT_EQ(asked, (std::vector<Event>{Event::Close, tick}));
  EXPECT_EQ(closed, std::vector<std::string>{"dlg"}) << "a close request handed on without ending";
  EXPECT_EQ(take_all().size(), 1u) << "the loop takes nothing after its end";
}

TEST_F(Loop, RunModalBlocksTheOthersAndHidesTheDialogWhileStillModal) {
  dlg.hide();
  struct Seen : QObject {
    std::vector<std::pair<QEvent::Type, Qt::WindowModality>> shown_hidden;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Hide || e->type() == QEvent::Show)
        shown_hidden.emplace_back(e->type(), static_cast<QWidget*>(o)->windowModality());
      return false;
    }
  } seen;
  dlg.installEventFilter(&seen);
  bool modal_while_running = false;
  postAppEvent(Event::User, 0, 0, &dlg);
  run_modal(dlg, {.ends = [&](const AppEvent&) {
                    modal_while_running = QApplication::activeModalWidget() == &dlg && dlg.isVisible() &&
                                          dlg.modal_state();
                    return true;
                  }});
  dlg.removeEventFilter(&seen);
  EXPECT_TRUE(modal_while_running);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.modal_state());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the owner takes input again";
  // Shown once, modal; hidden once, still modal, so Qt drops it from its modal stack and it never
  // flashes up again modeless.
  using P = std::pair<QEvent::Type, Qt::WindowModality>;
  EXPECT_EQ(seen.shown_hidden, (std::vector<P>{{QEvent::Show, Qt::ApplicationModal},
                                               {QEvent::Hide, Qt::ApplicationModal}}));
}

}  // namespace
}  // namespace orvex::gui
