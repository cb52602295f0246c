/*
 * Tests shortcut keys against real dialogs: first shortcut_key on single captions, then an
 * SCManager filled from controls placed in a dialog's drawing area. Actions set focus at once but
 * queue their Activate event, so the tests call settle to have those events handled before
 * counting activate or selected calls. TearDown clears any events still queued.
 */
#include "toolkit/sc_manager.h"

#include <QtTest/QTest>

#include "platform/gui/dialog.h"
#include "platform/gui/edits.h"
#include "platform/gui/keys.h"
#include "platform/gui/statics.h"
#include "platform/gui/tab_page.h"
#include "testing/gui_support.h"

namespace orvex {
namespace {

namespace key = gui::key;

TEST(ShortcutKey, MarkedCharacters) {
  struct Case {
    const char* caption;
    std::optional<int> key;
  } cases[] = {
      {"~Name", key::alt('N')},       {"Auftrags~nummer", key::alt('N')}, {"~z", key::alt('Z')},
      {"~<", key::PgUp},              {"~>", key::PgDn},                  {"~[", key::shift(key::PgUp)},
      {"~]", key::shift(key::PgDn)},  {"~/", key::ctrl(key::PgUp)},       {"~\\", key::ctrl(key::PgDn)},
      {"Name", std::nullopt},         {"~1. Seite", std::nullopt},        {"Ende~", std::nullopt},
      {"~ä", std::nullopt},           {"a~b~c", key::alt('B')},           {"", std::nullopt},
  };
  // "~ä" gives nullopt because only A to Z map to Alt keys; "a~b~c" uses the first mark only.
  for (const Case& c : cases) EXPECT_EQ(shortcut_key(c.caption), c.key) << c.caption;
}

struct Form : ::testing::Test {
  gui::Dialog dlg{nullptr, {100, 100}, {400, 300}};
  SCManager sc;
  QWidget* area() { return dlg.drawing_area(); }

  template <class C>
  C* make(int y, const std::string& caption) {
    // Controls get the drawing area as parent, so they become its children in creation order, the
    // order the walk follows.
    auto* c = new C(area(), {10, y}, {150, 22});
    c->caption = caption;
    return c;
  }
  gui::SingleLineEdit* edit(int y) { return new gui::SingleLineEdit(area(), {170, y}, {100, 22}); }

  void SetUp() override { dlg.create(); }
  void TearDown() override { gui::clear_events(); }
  // Controls not yet created are created before showing; those a test created already are skipped.
  void show() {
    for (QObject* o : area()->children())
      if (auto* c = dynamic_cast<gui::Control*>(o); c && !c->is_created()) c->create();
    orvex::testing::show_active(&dlg);
  }
  // Hands on the events an action posted.
  void settle() { orvex::testing::handle_all(); }
};

TEST_F(Form, LabelsGiveTheFocusToTheControlThatFollows) {
  make<gui::StaticText>(200, "~Kunde");
  auto* kunde = edit(200);
  make<gui::StaticText>(170, "~Ort");
  auto* ort = edit(170);
  make<gui::StaticText>(140, "~Letzte");  // last child: nothing follows, nothing registered
  show();
  sc.InitShortCuts(dlg);
  ASSERT_TRUE(sc.aShortCuts);
  // Only the two labels followed by an edit register: Kunde and Ort.
  EXPECT_EQ(sc.aShortCuts->size(), 2u);
  EXPECT_TRUE(sc.HandleShortcut(key::alt('O')));
  EXPECT_TRUE(ort->hasFocus());
  EXPECT_TRUE(sc.HandleShortcut(key::alt('K')));
  EXPECT_TRUE(kunde->hasFocus());
  // Alt+L has no entry, since ~Letzte has no control after it.
  EXPECT_FALSE(sc.HandleShortcut(key::alt('L')));
  EXPECT_FALSE(sc.HandleShortcut(key::alt('X')));
  // GetShortCut returns the edit the label stands for, not the label itself.
  EXPECT_EQ(sc.GetShortCut(key::alt('O')), ort);
  EXPECT_EQ(sc.GetShortCut(key::alt('X')), nullptr);
}

TEST_F(Form, FirstVisibleAndEnabledEntryWins) {
  struct Case {
    bool first_visible, first_enabled, second_visible;
    int expected_runs_first, expected_runs_second;
  } cases[] = {
      {true, true, true, 1, 0},
      {false, true, true, 0, 1},
      {true, false, true, 0, 1},
      {false, false, false, 0, 0},
  };
  // Each case builds fresh buttons and a fresh SCManager and deletes the buttons afterwards, so
  // earlier cases leave no entries or children behind.
  for (const Case& c : cases) {
    auto* a = make<gui::PushButton>(250, "~Speichern");
    // Both captions mark S (the lower-case s is upper-cased), so both buttons share Alt+S and the
    // one registered first has priority.
    auto* b = make<gui::PushButton>(220, "Auch ~speichern");
    int runs_a = 0, runs_b = 0;
    a->activate = [&] { ++runs_a; };
    b->activate = [&] { ++runs_b; };
    show();
    a->set_visible(c.first_visible);
    a->setEnabled(c.first_enabled);
    b->set_visible(c.second_visible);
    SCManager m;
    m.InitShortCuts(dlg);
    // HandleShortcut reports true exactly when some button is expected to run.
    EXPECT_EQ(m.HandleShortcut(key::alt('S')), c.expected_runs_first + c.expected_runs_second > 0);
    settle();
    EXPECT_EQ(runs_a, c.expected_runs_first);
    EXPECT_EQ(runs_b, c.expected_runs_second);
    delete a;
    delete b;
  }
}

TEST_F(Form, ControlsInsideAHiddenPageDoNotAnswer) {
  // Both pages sit at the same place and each holds a button marked ~O. The walk registers p1, b1,
  // p2 and b2 in that order, so b1's Alt+O entry comes first.
  auto* p1 = new gui::TabPage(area(), {10, 10}, {380, 200});
  p1->caption = "~Adresse";
  auto* p2 = new gui::TabPage(area(), {10, 10}, {380, 200});
  p2->caption = "~Notiz";
  auto* b1 = new gui::PushButton(p1, {10, 10}, {80, 22});
  b1->caption = "~OK";
  auto* b2 = new gui::PushButton(p2, {10, 10}, {80, 22});
  b2->caption = "~OK";
  int runs1 = 0, runs2 = 0;
  b1->activate = [&] { ++runs1; };
  b2->activate = [&] { ++runs2; };
  p1->create();
  p2->create();
  b1->create();
  b2->create();
  show();
  sc.InitShortCuts(dlg);
  // While its page is in front, b1 answers first.
  EXPECT_TRUE(sc.HandleShortcut(key::alt('O')));
  settle();
  EXPECT_EQ(runs1, 1);
  EXPECT_TRUE(sc.HandleShortcut(key::alt('N')));  // the tab page comes to the front
  settle();
  EXPECT_FALSE(p2->minimized());
  EXPECT_TRUE(p1->minimized());
  EXPECT_FALSE(p1->isVisibleTo(&dlg));
  EXPECT_FALSE(b1->isVisibleTo(&dlg));
  // With p1 minimized, b1 is no longer visible, so Alt+O goes on to b2.
  EXPECT_TRUE(sc.HandleShortcut(key::alt('O')));
  settle();
  EXPECT_EQ(runs1, 1);
  EXPECT_EQ(runs2, 1);
}

TEST_F(Form, CheckBoxesToggleBeforeTheirActivateEvent) {
  auto* two = make<gui::CheckBox>(250, "~Versand");
  auto* three = make<gui::CheckBox>(220, "~Druck");
  three->three_state = true;
  std::vector<int> seen_at_activate;
  // selected reads the value while the queued Activate is handled, so it records the state after
  // each toggle.
  two->selected = [&] { seen_at_activate.push_back(two->value()); };
  show();
  sc.InitShortCuts(dlg);
  sc.HandleShortcut(key::alt('V'));
  // The value has changed already, before any event is handled.
  EXPECT_EQ(two->value(), 1);
  settle();
  sc.HandleShortcut(key::alt('V'));
  settle();
  EXPECT_EQ(seen_at_activate, (std::vector<int>{1, 0}));
  std::vector<int> states;
  for (int i = 0; i < 4; ++i) {
    sc.HandleShortcut(key::alt('D'));
    states.push_back(three->value());
  }
  // A three-state box starting at 0 goes 1, 2, 0, 1.
  EXPECT_EQ(states, (std::vector<int>{1, 2, 0, 1}));
  EXPECT_TRUE(three->hasFocus());
}

TEST_F(Form, RadioButtonsClearOnlyTheirOwnGroup) {
  auto* post = make<gui::RadioButton>(250, "~Post");
  auto* mail = make<gui::RadioButton>(220, "~E-Mail");
  // "E~ilig" marks I, and group 2 keeps it apart from the other two buttons.
  auto* eilig = make<gui::RadioButton>(190, "E~ilig");
  eilig->group = 2;
  show();
  post->set_value(true);
  eilig->set_value(true);
  sc.InitShortCuts(dlg);
  // Alt+E selects mail and clears post, but leaves eilig, set in group 2, alone.
  EXPECT_TRUE(sc.HandleShortcut(key::alt('E')));
  EXPECT_TRUE(mail->value());
  EXPECT_FALSE(post->value());
  EXPECT_TRUE(eilig->value());
  EXPECT_TRUE(mail->hasFocus());
  EnableRadioButton(*post);
  EXPECT_TRUE(post->value());
  EXPECT_FALSE(mail->value());
  // A click does the same.
  QTest::mouseClick(mail, Qt::LeftButton, {}, QPoint(8, 11));
  settle();
  EXPECT_TRUE(mail->value());
  EXPECT_FALSE(post->value());
  EXPECT_TRUE(eilig->value());
}

TEST_F(Form, WalkReachesNestedControlsAndSkipsGoneOnes) {
  auto* group = new gui::StaticText(area(), {10, 10}, {380, 200});
  // A Picture static text registers nothing itself, but the walk still reaches its child.
  group->type = gui::StaticText::Type::Picture;
  auto* inner = new gui::PushButton(group, {10, 10}, {80, 22});
  inner->caption = "~Weiter";
  auto* second = new gui::PushButton(area(), {10, 250}, {80, 22});
  second->caption = "~Wählen";
  int inner_runs = 0, second_runs = 0;
  inner->activate = [&] { ++inner_runs; };
  second->activate = [&] { ++second_runs; };
  inner->create();
  show();
  sc.InitShortCuts(dlg);
  // There are two Alt+W entries, inner first, since the walk enters group before it reaches
  // second.
  ASSERT_EQ(sc.aShortCuts->size(), 2u);
  delete inner;
  // The entry of the deleted inner is skipped through its null QPointer, and second runs.
  EXPECT_TRUE(sc.HandleShortcut(key::alt('W')));
  settle();
  EXPECT_EQ(second_runs, 1);
  EXPECT_EQ(inner_runs, 0);
  delete second;
  // With both gone nothing runs, and GetShortCut sees the first entry's null pointer.
  EXPECT_FALSE(sc.HandleShortcut(key::alt('W')));
  EXPECT_EQ(sc.GetShortCut(key::alt('W')), nullptr);
}

TEST(SCManagerEmpty, NothingRegisteredHandlesNothing) {
  SCManager sc;
  EXPECT_FALSE(sc.HandleShortcut(key::alt('A')));
  EXPECT_EQ(sc.GetShortCut(key::alt('A')), nullptr);
}

}  // namespace
}  // namespace orvex
