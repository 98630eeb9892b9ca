// The station editions in a headless machine with the resident receiver: screens, cursor,
// log file, codes on the line and exit codes, one group per behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <span>

#include "platform/port_map.h"
#include "station/layouts.h"
#include "station/terminal.h"
#include "tests/station/station_rig.h"

namespace {

using namespace station;
using station_test::cp866;
using station_test::RigOptions;
using station_test::rowText;
using station_test::StationRig;

constexpr double TICK = 65536.0 / 1193182.0;

// Runs an edition with a snapshot of the screen taken at `t` and F10 pressed after it.
struct Snap {
    machine::ScreenSnapshot screen;
    bool taken = false;
};
void snapAt(StationRig& rig, double t, Snap& snap) {
    rig.at(t, [&rig, &snap] {
        snap.screen = rig.pc().edge().screen();
        snap.taken = true;
    });
}
// Presses the named keys half a second apart from `t` on, with a snapshot 0.3 s after each;
// `t` ends after the last.
std::vector<Snap> snapAfterEachKey(StationRig& rig, double& t, std::span<const char* const> keys) {
    std::vector<Snap> snaps(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        rig.key(t, keys[i]);
        snapAt(rig, t + 0.3, snaps[i]);
        t += 0.5;
    }
    return snaps;
}
int finish(StationRig& rig, double t, std::string_view program = "telstation") {
    rig.key(t, "f10");
    machine::RunResult r = rig.run(program);
    return r.exitCode;
}

std::string lineOf(std::string text, std::size_t width = 78) {
    text.resize(width, ' ');
    return text;
}

// Lines "L0001" ... each ended by a carriage return.
std::string numberedLines(int from, int to) {
    std::string out;
    char buf[16];
    for (int n = from; n <= to; ++n) {
        std::snprintf(buf, sizeof buf, "L%04d\r", n);
        out += buf;
    }
    return out;
}
std::string numbered(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "L%04d", n);
    return buf;
}

// --- Start screen ---------------------------------------------------------------------------

TEST(StartScreen, LayoutOneWithTheCurrentPaneFocused) {
    StationRig rig;
    platform::FarPtr tickBefore = rig.vector(0x1C);
    Snap s;
    snapAt(rig, 1.0, s);
    EXPECT_EQ(finish(rig, 1.5), 0);
    ASSERT_TRUE(s.taken);
    const auto& sc = s.screen;
    EXPECT_EQ(sc.character(1, 0), FRAME_TOP_LEFT);
    EXPECT_EQ(sc.character(1, 79), FRAME_TOP_RIGHT);
    EXPECT_EQ(sc.character(23, 0), FRAME_BOTTOM_LEFT);
    EXPECT_EQ(sc.character(23, 79), FRAME_BOTTOM_RIGHT);
    EXPECT_EQ(sc.character(12, 0), FRAME_VERTICAL);
    EXPECT_EQ(sc.character(1, 30), FRAME_HORIZONTAL);
    EXPECT_EQ(rowText(sc, 1, 31, 50), cp866(" Текущая информация "));
    for (int c = 31; c <= 50; ++c) EXPECT_EQ(sc.attribute(1, c), ATTR_FOCUSED) << c;
    EXPECT_EQ(sc.attribute(1, 30), ATTR_PANE);
    EXPECT_EQ(sc.attribute(12, 40), ATTR_PANE);
    for (int c : {0, 40, 79}) {
        EXPECT_EQ(sc.attribute(0, c), ATTR_BAR);
        EXPECT_EQ(sc.attribute(24, c), ATTR_BAR);
        EXPECT_EQ(sc.character(0, c), ' ');
    }
    EXPECT_TRUE(sc.cursorVisible());
    EXPECT_EQ(sc.cursorShape, CURSOR_SHOWN);
    EXPECT_EQ(sc.cursorRow, 2);
    EXPECT_EQ(sc.cursorColumn, 1);
    EXPECT_EQ(rig.vector(0x1C), tickBefore);  // the tick handler is gone again
}

// --- Layouts: frames and titles -------------------------------------------------------------

struct FrameRows {
    int top, bottom;  // frame rows around the pane's text
};
struct LayoutCase {
    const char* key;
    uint8_t layout;
    FrameRows current, view, directive;  // {0, 0}: pane not shown
};

TEST(Layouts, EachLayoutDrawsItsFramesAndTitles) {
    const LayoutCase cases[] = {
        {"alt+f1", 1, {1, 23}, {0, 0}, {0, 0}},   {"alt+f2", 2, {0, 0}, {1, 23}, {0, 0}},
        {"alt+f3", 3, {14, 23}, {1, 13}, {0, 0}}, {"alt+f5", 5, {1, 20}, {0, 0}, {21, 23}},
        {"alt+f6", 6, {0, 0}, {1, 20}, {21, 23}}, {"alt+f7", 7, {14, 20}, {1, 13}, {21, 23}},
    };
    StationRig rig;
    std::vector<Snap> snaps(std::size(cases));
    double t = 1.0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        rig.key(t, cases[i].key);
        snapAt(rig, t + 0.5, snaps[i]);
        t += 1.0;
    }
    EXPECT_EQ(finish(rig, t), 0);
    const std::string titles[3] = {cp866(" Текущая информация "), cp866(" Просмотр "),
                                   cp866(" Подготовка директивы ")};
    const int titleStart[3] = {31, 36, 30};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].key);
        const auto& sc = snaps[i].screen;
        const FrameRows rows[3] = {cases[i].current, cases[i].view, cases[i].directive};
        for (int pane = 0; pane < 3; ++pane) {
            if (rows[pane].top == 0) continue;
            SCOPED_TRACE(pane);
            EXPECT_EQ(sc.character(rows[pane].top, 0), FRAME_TOP_LEFT);
            EXPECT_EQ(sc.character(rows[pane].top, 79), FRAME_TOP_RIGHT);
            EXPECT_EQ(sc.character(rows[pane].bottom, 0), FRAME_BOTTOM_LEFT);
            EXPECT_EQ(sc.character(rows[pane].bottom, 79), FRAME_BOTTOM_RIGHT);
            EXPECT_EQ(rowText(sc, rows[pane].top, titleStart[pane], titleStart[pane] + int(titles[pane].size()) - 1),
                      titles[pane]);
        }
        for (int c : {0, 79}) EXPECT_EQ(sc.attribute(24, c), ATTR_BAR);
    }
}

TEST(Layouts, AltF4ChangesNothing) {
    StationRig rig;
    Snap before, after;
    snapAt(rig, 0.9, before);
    rig.key(1.0, "alt+f4");
    snapAt(rig, 1.5, after);
    EXPECT_EQ(finish(rig, 2.0), 0);
    EXPECT_EQ(before.screen.cells, after.screen.cells);
}

// --- Focus ----------------------------------------------------------------------------------

// The focused pane is the one whose title is black on light grey.
int focusedPane(const machine::ScreenSnapshot& sc) {
    const std::string titles[3] = {cp866(" Текущая информация "), cp866(" Просмотр "),
                                   cp866(" Подготовка директивы ")};
    const int titleRows[3][2] = {{1, 14}, {1, 1}, {21, 21}};
    const int titleColumn[3] = {31, 36, 30};
    int found = -1;
    for (int pane = 0; pane < 3; ++pane)
        for (int row : titleRows[pane]) {
            int from = titleColumn[pane], to = from + int(titles[pane].size()) - 1;
            if (rowText(sc, row, from, to) == titles[pane] && sc.attribute(row, from) == ATTR_FOCUSED &&
                sc.attribute(row, to) == ATTR_FOCUSED)
                found = pane;
        }
    return found;
}

TEST(Focus, TabAndShiftTabCycleThroughLayoutSeven) {
    StationRig rig;
    // Layout 7 starts with the current pane focused; Tab to the directive, Tab to the view,
    // then the view's round: Tab current, directive, view; Shift+Tab the other way.
    const char* keys[] = {"alt+f7", "tab", "tab", "tab", "tab", "tab", "shift+tab", "shift+tab", "shift+tab"};
    const int expected[] = {0, 2, 1, 0, 2, 1, 2, 0, 1};
    double t = 1.0;
    std::vector<Snap> snaps = snapAfterEachKey(rig, t, keys);
    EXPECT_EQ(finish(rig, t), 0);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(focusedPane(snaps[i].screen), expected[i]);
        EXPECT_EQ(snaps[i].screen.cursorVisible(), expected[i] != PANE_VIEW);
    }
    // The directive pane's cursor sits at its edit position, the current pane's after the text.
    EXPECT_EQ(snaps[1].screen.cursorRow, 22);
    EXPECT_EQ(snaps[1].screen.cursorColumn, 1);
    EXPECT_EQ(snaps[3].screen.cursorRow, 15);
    EXPECT_EQ(snaps[3].screen.cursorColumn, 1);
}

TEST(Focus, LayoutChangesMoveTheFocusOntoAShownPane) {
    StationRig rig;
    const char* keys[] = {"alt+f5", "tab", "alt+f1", "alt+f7", "tab", "tab", "alt+f5"};
    // layout 5: current; Tab: directive; layout 1: current; layout 7: current; Tab: directive;
    // Tab: view; layout 5 from the view: TAB_NEXT gives the current pane.
    const int expected[] = {0, 2, 0, 0, 2, 1, 0};
    double t = 1.0;
    std::vector<Snap> snaps = snapAfterEachKey(rig, t, keys);
    EXPECT_EQ(finish(rig, t), 0);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(focusedPane(snaps[i].screen), expected[i]);
    }
}

// --- Reception: display, history and log ----------------------------------------------------

TEST(Reception, LettersAndTwoCarriageReturnsMakeOneLine) {
    StationRig rig;
    Snap s;
    double t = rig.lineText(1.0, "ABC\r");  // the line feed arrives as a second carriage return
    snapAt(rig, t + 0.5, s);
    EXPECT_EQ(finish(rig, t + 1.0), 0);
    EXPECT_EQ(rowText(s.screen, 2, 1, 78), lineOf("ABC"));
    EXPECT_EQ(rowText(s.screen, 3, 1, 78), lineOf(""));
    EXPECT_EQ(s.screen.cursorRow, 3);
    EXPECT_EQ(s.screen.cursorColumn, 1);
    EXPECT_EQ(rig.logBytes(), "ABC\r\n");
}

TEST(Reception, SeventyEightLettersFillALineAndTheNextWraps) {
    StationRig rig;
    std::string letters;
    for (int i = 0; i < 79; ++i) letters.push_back(char('A' + i % 26));
    rig.ringFeed(1.0, letters);
    Snap s, redrawn;
    snapAt(rig, 3.0, s);
    rig.key(3.5, "alt+f1");
    snapAt(rig, 4.0, redrawn);
    EXPECT_EQ(finish(rig, 4.5), 0);
    for (const Snap* snap : {&s, &redrawn}) {
        EXPECT_EQ(rowText(snap->screen, 2, 1, 78), letters.substr(0, 78));
        EXPECT_EQ(rowText(snap->screen, 3, 1, 78), lineOf(letters.substr(78)));
        EXPECT_EQ(snap->screen.cursorRow, 3);
        EXPECT_EQ(snap->screen.cursorColumn, 2);
    }
    EXPECT_EQ(rig.logBytes(), letters);  // no line end where the history wrapped
}

TEST(Reception, ABellIsStoredAndLoggedButShownOnlyAfterARedraw) {
    StationRig rig;
    rig.ringFeed(1.0, "A\aB");
    Snap arriving, redrawn;
    snapAt(rig, 2.0, arriving);
    rig.key(2.5, "alt+f1");
    snapAt(rig, 3.0, redrawn);
    EXPECT_EQ(finish(rig, 3.5), 0);
    EXPECT_EQ(rowText(arriving.screen, 2, 1, 3), "AB ");
    EXPECT_EQ(arriving.screen.cursorColumn, 3);
    EXPECT_EQ(rowText(redrawn.screen, 2, 1, 3), "A\aB");
    EXPECT_EQ(redrawn.screen.cursorColumn, 4);
    EXPECT_EQ(rig.logBytes(), "A\aB");
}

TEST(Reception, CarriageReturnAtTheStartOfALineChangesNothing) {
    StationRig rig;
    rig.ringFeed(1.0, "\r\rX\r\r\rY");
    Snap s;
    snapAt(rig, 2.0, s);
    EXPECT_EQ(finish(rig, 2.5), 0);
    EXPECT_EQ(rowText(s.screen, 2, 1, 2), "X ");
    EXPECT_EQ(rowText(s.screen, 3, 1, 2), "Y ");
    EXPECT_EQ(rig.logBytes(), "X\r\nY");
}

TEST(Reception, TheFullHistoryDropsItsOldestThirdAtLine841) {
    StationRig rig;
    rig.ringFeed(1.0, numberedLines(1, 840) + "X");
    // Layout 2 places the view at the end of the history: line 561 is current, so the view
    // shows lines 540 to 560, the old lines 820 to 840.
    Snap view, current;
    rig.key(400.0, "alt+f2");
    snapAt(rig, 401.0, view);
    rig.key(402.0, "alt+f1");
    snapAt(rig, 403.0, current);
    EXPECT_EQ(finish(rig, 404.0), 0);
    EXPECT_EQ(rowText(view.screen, 2, 1, 5), numbered(820));
    EXPECT_EQ(rowText(view.screen, 22, 1, 5), numbered(840));
    // The current pane: lines 541 to 560 (old 821 to 840) and the X of line 561.
    EXPECT_EQ(rowText(current.screen, 2, 1, 5), numbered(821));
    EXPECT_EQ(rowText(current.screen, 21, 1, 5), numbered(840));
    EXPECT_EQ(rowText(current.screen, 22, 1, 2), "X ");
    EXPECT_EQ(current.screen.cursorRow, 22);
    EXPECT_EQ(current.screen.cursorColumn, 2);
    EXPECT_EQ(rig.logBytes().size(), 840u * 7 + 1);
}

TEST(Reception, GoesOnInLayoutTwoAndShowsAtTheNextRedraw) {
    StationRig rig;
    rig.key(0.5, "alt+f2");
    rig.ringFeed(1.0, numberedLines(1, 30) + "TAIL");
    Snap inView, back;
    snapAt(rig, 3.0, inView);
    rig.key(3.5, "alt+f1");
    snapAt(rig, 4.0, back);
    EXPECT_EQ(finish(rig, 4.5), 0);
    EXPECT_EQ(rowText(inView.screen, 2, 1, 5), lineOf("", 5));  // the view was placed on an empty history
    EXPECT_EQ(rowText(back.screen, 2, 1, 5), numbered(11));
    EXPECT_EQ(rowText(back.screen, 21, 1, 5), numbered(30));
    EXPECT_EQ(rowText(back.screen, 22, 1, 5), "TAIL ");
    EXPECT_EQ(back.screen.cursorRow, 22);
    EXPECT_EQ(back.screen.cursorColumn, 5);
    EXPECT_EQ(rig.logBytes(), [] {
        std::string s;
        for (int n = 1; n <= 30; ++n) s += numbered(n) + "\r\n";
        return s + "TAIL";
    }());
}

// A backlog in the ring (characters received while another program ran) drains as fast
// whatever the layout and the focus: the main loop takes a character out on every pass and is
// never put to sleep while it does. The backlog, in lines of 76 letters, is put into the ring
// at once at 2 s; the time until the ring is empty is measured in virtual time.
TEST(Reception, ABacklogDrainsAsFastInEveryLayoutAndFocus) {
    constexpr int LINES = 300, LETTERS = 76;  // 23,100 characters
    std::string backlog, logged;
    for (int n = 0; n < LINES; ++n) {
        std::string line(LETTERS, char('A' + n % 26));
        backlog += line + "\r";
        logged += line + "\r\n";
    }
    struct Case {
        const char* layoutKey;
        const char* focusKey;  // nullptr: the current information pane keeps the focus
    };
    const Case cases[] = {
        {"alt+f1", nullptr},  // the current information pane alone, focused: the fast case so far
        {"alt+f2", nullptr},  // the view alone
        {"alt+f3", "tab"},    // current information and view, the view focused
        {"alt+f5", "tab"},    // current information and directive, the directive focused
    };
    constexpr double FEED_AT = 2.0, GIVE_UP_AT = 60.0;
    std::vector<double> drained;
    for (const Case& c : cases) {
        StationRig rig;
        rig.key(0.5, c.layoutKey);
        if (c.focusKey) rig.key(1.0, c.focusKey);
        rig.ringFeed(FEED_AT, backlog);
        double emptyAt = GIVE_UP_AT;
        // Looks at the ring every 10 ms once the backlog is in.
        std::function<void(double)> look = [&](double t) {
            rig.at(t, [&, t] {
                const linerecv::LineBlock* block = rig.lineBlock();
                if (block->readIndex == block->writeIndex) emptyAt = t;
                else if (t < GIVE_UP_AT) look(t + 0.01);
            });
        };
        look(FEED_AT + 0.01);
        EXPECT_EQ(finish(rig, GIVE_UP_AT + 1), 0);
        EXPECT_EQ(rig.logBytes(), logged) << c.layoutKey;
        drained.push_back(emptyAt - FEED_AT);
    }
    for (std::size_t i = 1; i < drained.size(); ++i)
        EXPECT_LE(drained[i], drained[0] + 0.1) << cases[i].layoutKey << " drains in " << drained[i] << " s, "
                                                << cases[0].layoutKey << " in " << drained[0] << " s";
    EXPECT_LT(drained[0], GIVE_UP_AT - FEED_AT);
}

// --- History view ---------------------------------------------------------------------------

TEST(HistoryView, KeysMoveTheWindowOfElevenLines) {
    StationRig rig;
    rig.ringFeed(0.5, numberedLines(1, 99));  // line 100 is current
    rig.key(5.0, "alt+f3");                   // h = 11, placed at 89
    rig.key(5.5, "tab");                      // the view gets the focus
    struct Step {
        const char* key;
        int top;
    };
    const Step steps[] = {{"down", 89}, {"end", 89},  {"home", 1},  {"up", 1},    {"pgdn", 11},
                          {"pgup", 1},  {"pgdn", 11}, {"down", 12}, {"pgdn", 22}, {"end", 89},
                          {"pgup", 79}, {"up", 78},   {"pgdn", 88}, {"pgdn", 89}, {"a", 89}};
    std::vector<Snap> snaps(std::size(steps) + 1);
    snapAt(rig, 5.8, snaps[0]);
    double t = 6.0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        if (std::string_view(steps[i].key) == "a")
            rig.type(t, "a");
        else
            rig.key(t, steps[i].key);
        snapAt(rig, t + 0.3, snaps[i + 1]);
        t += 0.5;
    }
    EXPECT_EQ(finish(rig, t), 0);
    EXPECT_EQ(rowText(snaps[0].screen, 2, 1, 5), numbered(89));
    EXPECT_EQ(rowText(snaps[0].screen, 12, 1, 5), numbered(99));
    EXPECT_FALSE(snaps[0].screen.cursorVisible());
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].key);
        SCOPED_TRACE(i);
        EXPECT_EQ(rowText(snaps[i + 1].screen, 2, 1, 5), numbered(steps[i].top));
    }
    EXPECT_TRUE(rig.sentCodes().empty());  // a letter in the view sends nothing
}

TEST(HistoryView, NewLinesDoNotMoveItAndEndBringsThemIn) {
    StationRig rig;
    rig.ringFeed(0.5, numberedLines(1, 30));
    rig.key(3.0, "alt+f2");  // placed at 10: lines 10 to 30
    rig.key(3.2, "tab");
    rig.ringFeed(4.0, numberedLines(31, 35));
    Snap still, ended;
    snapAt(rig, 6.0, still);
    rig.key(6.5, "end");
    snapAt(rig, 7.0, ended);
    EXPECT_EQ(finish(rig, 7.5), 0);
    EXPECT_EQ(rowText(still.screen, 2, 1, 5), numbered(10));
    EXPECT_EQ(rowText(ended.screen, 2, 1, 5), numbered(15));
    EXPECT_EQ(rowText(ended.screen, 22, 1, 5), numbered(35));
}

TEST(HistoryView, AViewLeftBehindByTheDropIsPulledBackIntoTheHistory) {
    StationRig rig;
    rig.ringFeed(0.5, numberedLines(1, 830));
    rig.key(350.0, "alt+f2");  // placed at 831 - 21 = 810
    rig.key(350.2, "tab");
    rig.ringFeed(351.0, numberedLines(831, 845));  // the drop: line 841 becomes 561; 566 current
    Snap s;
    rig.key(360.0, "up");  // viewTop 810 lies past the history: pulled back to 566 - 21 = 545, then up
    snapAt(rig, 360.5, s);
    EXPECT_EQ(finish(rig, 361.0), 0);
    // Line 544 is the old line 824.
    EXPECT_EQ(rowText(s.screen, 2, 1, 5), numbered(824));
    EXPECT_EQ(rowText(s.screen, 22, 1, 5), numbered(844));
}

// --- Directive editor and transmitter -------------------------------------------------------

// Layout 5 with the directive pane focused.
double toDirective(StationRig& rig, double t) {
    rig.key(t, "alt+f5");
    rig.key(t + 0.2, "tab");
    return t + 0.5;
}
std::string directiveRow(const machine::ScreenSnapshot& sc) { return rowText(sc, 22, 1, 78); }

TEST(DirectiveEditor, KeysEditTheLineAndTheFilterStoresCapitals) {
    StationRig rig;
    double t = toDirective(rig, 0.5);
    struct Step {
        const char* keys;  // typed text, or a key name after '#'
        const char* line;
        int column;  // editColumn after the step
    };
    const Step steps[] = {
        {"ab", "AB", 3},      {"#left", "AB", 2},  {"x", "AXB", 3},    {"#home", "AXB", 1},
        {"#del", "XB", 1},    {"#backspace", "XB", 1}, {"#left", "XB", 1}, {"#end", "XB", 3},
        {"!;@", "XB", 3},     {"#backspace", "X", 2}, {"#right", "X", 2}, {"#esc", "X", 2},
        {"1+(?)", "X1+(?)", 7},
    };
    std::vector<Snap> snaps(std::size(steps));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        if (steps[i].keys[0] == '#')
            rig.key(t, steps[i].keys + 1);
        else
            t = rig.type(t, steps[i].keys);
        snapAt(rig, t + 0.3, snaps[i]);
        t += 0.5;
    }
    rig.altNumpad(t, 0xF1);  // ё is stored as Е
    Snap yo;
    snapAt(rig, t + 0.3, yo);
    EXPECT_EQ(finish(rig, t + 0.5), 0);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].keys);
        EXPECT_EQ(directiveRow(snaps[i].screen), lineOf(steps[i].line));
        EXPECT_EQ(snaps[i].screen.cursorRow, 22);
        EXPECT_EQ(snaps[i].screen.cursorColumn, steps[i].column);
    }
    EXPECT_EQ(directiveRow(yo.screen), lineOf("X1+(?)\x85"));
    EXPECT_TRUE(rig.sentCodes().empty());  // nothing is sent before Enter
}

TEST(DirectiveEditor, SeventySevenCharactersAreTheMost) {
    StationRig rig;
    double t = toDirective(rig, 0.5);
    std::string full(77, 'Q');
    t = rig.type(t, full + "RS", 0.03);
    Snap atMost, afterDel;
    snapAt(rig, t + 0.3, atMost);
    rig.key(t + 0.5, "home");
    rig.key(t + 0.7, "del");
    snapAt(rig, t + 1.0, afterDel);
    EXPECT_EQ(finish(rig, t + 1.5), 0);
    EXPECT_EQ(directiveRow(atMost.screen), lineOf(full));
    EXPECT_EQ(atMost.screen.cursorColumn, 78);
    EXPECT_EQ(directiveRow(afterDel.screen), lineOf(std::string(76, 'Q')));
    EXPECT_EQ(afterDel.screen.cursorColumn, 1);
}

TEST(DirectiveEditor, EnterSendsTheDirectiveWithItsShiftsAndEmptiesTheLine) {
    StationRig rig;
    double t = toDirective(rig, 0.5);
    t = rig.type(t, "ab");
    rig.key(t, "enter");
    Snap s;
    snapAt(rig, t + 0.3, s);
    rig.key(t + 0.5, "enter");  // an empty directive sends nothing
    EXPECT_EQ(finish(rig, t + 3.0), 0);
    EXPECT_EQ(rig.sentCodes(), (std::vector<uint8_t>{31, 3, 25}));
    EXPECT_EQ(directiveRow(s.screen), lineOf(""));
    EXPECT_EQ(s.screen.cursorColumn, 1);
}

TEST(DirectiveEditor, CyrillicDirectiveQueuesItsRegisterShifts) {
    StationRig rig;
    double t = toDirective(rig, 0.5);
    for (uint8_t b : {uint8_t(0x97), uint8_t(0x80), uint8_t(0x91)}) {  // Ч А С in cp866
        rig.altNumpad(t, b);
        t += 0.3;
    }
    rig.key(t, "enter");
    EXPECT_EQ(finish(rig, t + 3.0), 0);
    EXPECT_EQ(rig.sentCodes(), (std::vector<uint8_t>{27, 10, 0, 3, 5}));
}

TEST(DirectiveEditor, ALongMixedDirectiveOverflowingTheQueueIsSentWhole) {
    StationRig rig;
    double t = toDirective(rig, 0.5);
    std::string mixed;
    for (int i = 0; i < 77; ++i) mixed.push_back(i % 2 ? '1' : 'A');  // every character needs a shift
    t = rig.type(t, mixed, 0.03);
    rig.key(t, "enter");
    std::vector<uint8_t> expected;
    for (int i = 0; i < 77; ++i) {
        if (i % 2) {
            expected.push_back(27);
            expected.push_back(23);
        } else {
            expected.push_back(31);
            expected.push_back(3);
        }
    }
    EXPECT_EQ(finish(rig, t + 60.0), 0);
    EXPECT_EQ(rig.sentCodes(), expected);
    // The echoes came back through the ring, so the pane shows the directive as sent.
    EXPECT_EQ(rig.logBytes(), mixed);
}

TEST(Typing, KeysInTheCurrentPaneAreSentAndEnterIsCarriageReturnAndLineFeed) {
    StationRig rig;
    double t = rig.type(0.5, "a");
    rig.key(t, "enter");
    rig.key(t + 0.2, "tab");  // Tab has no code
    Snap s;
    snapAt(rig, t + 3.0, s);
    EXPECT_EQ(finish(rig, t + 3.5), 0);
    EXPECT_EQ(rig.sentCodes(), (std::vector<uint8_t>{31, 3, 8, 2}));
    // The echo shows what went out.
    EXPECT_EQ(rowText(s.screen, 2, 1, 2), "A ");
    EXPECT_EQ(rig.logBytes(), "A\r\n");
}

// The far end's shifts move the line's register, and the next character goes with its own
// shift again: otherwise a D arrives as figures (ITA2's who-are-you) and 789 as UIO.
TEST(Typing, AfterTheFarEndMovedTheRegisterTheNextCharacterGoesWithItsShift) {
    struct Case {
        const char* name;
        const char* before;
        std::vector<uint8_t> farEnd;
        const char* after;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"A, far end 1, D", "a", {27, 23}, "d", {31, 3, 31, 9}},
        {"7, far end A, 89", "7", {31, 3}, "89", {27, 7, 27, 6, 24}},
        {"a far-end letter moves no register", "a", {3}, "b", {31, 3, 25}},
        {"the far end's shift alone", "a", {27}, "b", {31, 3, 31, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        double t = rig.type(0.5, c.before);
        rig.lineCodes(t + 1.0, c.farEnd);
        t = rig.type(t + 3.0, c.after);
        EXPECT_EQ(finish(rig, t + 3.0), 0);
        EXPECT_EQ(rig.sentCodes(), c.expected);
    }
}

// --- Pacing ---------------------------------------------------------------------------------

std::vector<double> sendGaps(StationRig& rig) {
    std::vector<double> gaps;
    const auto& sent = rig.pc().serial().sentCodes();
    for (std::size_t i = 1; i < sent.size(); ++i) gaps.push_back(double(sent[i].ns - sent[i - 1].ns) / 1e9);
    return gaps;
}

TEST(Pacing, WithAnEchoTheNextCodeGoesAtTheFollowingTick) {
    StationRig rig;
    double t = toDirective(rig, 0.5);
    t = rig.type(t, "abc");
    rig.key(t, "enter");
    EXPECT_EQ(finish(rig, t + 5.0), 0);
    std::vector<double> sent = rig.sentTimes(), echoes = rig.echoTimes();
    ASSERT_EQ(sent.size(), 4u);
    ASSERT_EQ(echoes.size(), 4u);
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(sent[i + 1], echoes[i]);
        EXPECT_LE(sent[i + 1], echoes[i] + TICK * 1.01);
    }
}

TEST(Pacing, WithoutAnEchoTheNextCodeGoesAtTheTwentyFirstTick) {
    StationRig rig(RigOptions{.echo = false});
    double t = toDirective(rig, 0.5);
    t = rig.type(t, "abc");
    rig.key(t, "enter");
    EXPECT_EQ(finish(rig, t + 8.0), 0);
    auto gaps = sendGaps(rig);
    ASSERT_EQ(gaps.size(), 3u);
    for (double g : gaps) EXPECT_NEAR(g, 21 * TICK, TICK / 4);
}

TEST(Pacing, FarEndTrafficHoldsTheNextCodeForElevenTicks) {
    StationRig rig(RigOptions{.echo = false});
    double t = toDirective(rig, 0.5);
    t = rig.type(t, "ab");  // 31 3 25
    rig.key(t, "enter");
    // The first code goes at the first tick after Enter; a far-end code comes 0.3 s later.
    double incoming = t + 0.4;
    rig.lineCodes(incoming, {0});
    EXPECT_EQ(finish(rig, t + 5.0), 0);
    std::vector<double> sent = rig.sentTimes();
    // The far end's Cyrillic shift put the line out of the Latin register: A gets its shift again.
    EXPECT_EQ(rig.sentCodes(), (std::vector<uint8_t>{31, 31, 3, 25}));
    ASSERT_EQ(sent.size(), 4u);
    ASSERT_LT(sent[0], incoming);
    EXPECT_NEAR(sent[1], incoming + 11 * TICK, TICK * 1.01);
}

// --- Ending ---------------------------------------------------------------------------------

TEST(Ending, F10FromTheDirectivePaneEndsWithZeroAndLeavesAVisibleCursor) {
    StationRig rig;
    platform::FarPtr tickBefore = rig.vector(0x1C);
    double t = toDirective(rig, 0.5);
    t = rig.type(t, "ab");
    EXPECT_EQ(finish(rig, t), 0);
    EXPECT_EQ(rig.vector(0x1C), tickBefore);
    EXPECT_TRUE(rig.sentCodes().empty());
}

TEST(Ending, LeavingFromTheViewPaneRestoresAVisibleCursorOnACleanScreen) {
    StationRig rig;
    rig.key(0.5, "alt+f2");
    EXPECT_EQ(finish(rig, 1.0), 0);
    machine::ScreenSnapshot sc = rig.pc().edge().screen();
    EXPECT_TRUE(sc.cursorVisible());
    EXPECT_EQ(sc.cursorRow, 0);
    EXPECT_EQ(sc.cursorColumn, 0);
    EXPECT_EQ(sc.character(1, 0), ' ');
}

TEST(Ending, AStopUnhooksTheTickHandler) {
    StationRig rig;
    platform::FarPtr tickBefore = rig.vector(0x1C);
    rig.at(1.0, [&rig] { rig.pc().edge().requestStop(); });
    machine::RunResult r = rig.run("telstation");
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(rig.vector(0x1C), tickBefore);
    rig.pc().idleUntil(rig.pc().edge().nowNs() + machine::seconds(1.0));  // ticks still find a handler
}

TEST(Ending, TheBreakHandlerEndingTheRunUnhooksTheTickHandlerAndKeepsTheLog) {
    StationRig rig;
    platform::FarPtr tickBefore = rig.vector(0x1C);
    rig.ringFeed(0.5, "KEPT");
    rig.at(1.0, [&rig] {
        platform::Regs r;
        rig.pc().cpu().intr(0x23, r);  // what DOS does on Ctrl+Break
    });
    rig.key(5.0, "f10");
    machine::RunResult r = rig.run("telstation");
    EXPECT_LT(rig.now(), 5.0);
    EXPECT_EQ(rig.vector(0x1C), tickBefore);
    EXPECT_EQ(rig.logBytes(), "KEPT");
    (void)r;
}

TEST(Ending, WithoutAReceiverTheStationEndsAtOnceAndTouchesNothing) {
    StationRig rig(RigOptions{.receiver = false});
    platform::FarPtr tickBefore = rig.vector(0x1C);
    machine::ScreenSnapshot before = rig.pc().edge().screen();
    machine::RunResult r = rig.run("telstation");
    EXPECT_EQ(r.exitCode, EXIT_NO_RECEIVER);
    EXPECT_EQ(rig.vector(0x1C), tickBefore);
    EXPECT_TRUE(rig.sentCodes().empty());
    EXPECT_EQ(rig.logBytes(), "");
    machine::ScreenSnapshot after = rig.pc().edge().screen();
    EXPECT_EQ(after.character(1, 0), before.character(1, 0));
    EXPECT_NE(after.character(1, 0), FRAME_TOP_LEFT);
}

// A resident program that keeps all free memory but what the station's image needs.
class MemoryHog : public platform::Program {
public:
    uint32_t imageBytes() const override { return 0x1000; }
    int main(platform::Machine& pc, const platform::Args&) override {
        platform::Dos& dos = pc.dos();
        uint16_t keep = 0x10000 / 16 + 8;
        uint16_t largest = dos.largestFreeBlock();
        if (largest > keep) dos.allocate(uint16_t(largest - keep));
        dos.stayResident(0x1000 / 16, 0);
        return 0;
    }
};

TEST(Ending, WithoutRoomForThreeHistoryLinesTheStationEndsAtOnce) {
    StationRig rig;
    rig.pc().addProgram("hog", [] { return std::make_unique<MemoryHog>(); });
    ASSERT_TRUE(rig.run("hog").resident);
    platform::FarPtr tickBefore = rig.vector(0x1C);
    machine::RunResult r = rig.run("telstation");
    EXPECT_EQ(r.exitCode, EXIT_NO_MEMORY);
    EXPECT_EQ(rig.vector(0x1C), tickBefore);
    EXPECT_NE(rig.pc().edge().screen().character(1, 0), FRAME_TOP_LEFT);
}

TEST(HistorySize, LinesFromTheFreeBlock) {
    EXPECT_EQ(historyLinesFor(1'000'000), 840);
    EXPECT_EQ(historyLinesFor(65520), 840);
    EXPECT_EQ(historyLinesFor(65519), 839);
    EXPECT_EQ(historyLinesFor(233), 2);
    EXPECT_EQ(historyLinesFor(0), 0);
}

// --- Log failure ----------------------------------------------------------------------------

TEST(LogFailure, TheFirstCharacterForTheLogEndsTheRunWithTheIoError) {
    StationRig rig(RigOptions{.driveB = false});
    platform::FarPtr tickBefore = rig.vector(0x1C);
    rig.ringFeed(1.0, "\r");  // a carriage return at column 1 writes nothing
    double stillRunning = 0;
    rig.at(2.0, [&] { stillRunning = rig.now(); });
    rig.ringFeed(3.0, "A");
    rig.key(10.0, "f10");
    machine::RunResult r = rig.run("telstation");
    EXPECT_EQ(r.exitCode, platform::doserr::INVALID_DRIVE);  // there is no drive B
    EXPECT_EQ(stillRunning, 2.0);
    EXPECT_LT(rig.now(), 4.0);  // ended at the character, not at F10
    EXPECT_EQ(rig.vector(0x1C), tickBefore);
}

TEST(LogFailure, F10BeforeAnyCharacterEndsAtTheCloseWithTheIoError) {
    StationRig rig(RigOptions{.driveB = false});
    platform::FarPtr tickBefore = rig.vector(0x1C);
    rig.key(1.0, "f10");
    machine::RunResult r = rig.run("telstation");
    EXPECT_EQ(r.exitCode, platform::doserr::INVALID_DRIVE);
    EXPECT_EQ(rig.vector(0x1C), tickBefore);
}

TEST(LogFile, IsAppendedAcrossRuns) {
    StationRig rig;
    rig.ringFeed(0.5, "ONE\r");
    EXPECT_EQ(finish(rig, 2.0), 0);
    double t = rig.now() + 0.5;
    rig.ringFeed(t, "TWO\r");
    EXPECT_EQ(finish(rig, t + 2.0), 0);
    EXPECT_EQ(rig.logBytes(), "ONE\r\nTWO\r\n");
}

// What reaches the disk while the station runs: a line at its end, the start of a line that
// has not ended about a second after its first character; looked at before F10, so the close
// has not written anything yet.
struct LogOnDiskCase {
    const char* name;
    const char* program;
    const char* text;
    double lookAfter;  // seconds after the last character
    const char* onDisk;
    friend void PrintTo(const LogOnDiskCase& c, std::ostream* os) { *os << c.name; }
};
class LogOnDisk : public ::testing::TestWithParam<LogOnDiskCase> {};

TEST_P(LogOnDisk, WhileTheStationRuns) {
    const LogOnDiskCase& c = GetParam();
    StationRig rig;
    double t = rig.lineText(1.0, c.text);
    std::string seen = "(not looked at)";
    rig.at(t + c.lookAfter, [&] { seen = rig.logBytes(); });
    EXPECT_EQ(finish(rig, t + c.lookAfter + 0.5, c.program), 0);
    EXPECT_EQ(seen, c.onDisk);
}

INSTANTIATE_TEST_SUITE_P(
    LogFile, LogOnDisk,
    ::testing::Values(LogOnDiskCase{"LineAtItsEnd", "telstation", "ONE\r", 0.1, "ONE\r\n"},
                      LogOnDiskCase{"LineAtItsEndReduced", "rxstation", "ONE\r", 0.1, "ONE\r\n"},
                      LogOnDiskCase{"UnendedLineAfterASecond", "telstation", "ONE\rTWO", 1.1, "ONE\r\nTWO"},
                      LogOnDiskCase{"LongLineInSecondSteps", "telstation", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1.1,
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The reduced edition --------------------------------------------------------------------

TEST(Rxstation, LayoutSevenShowsThreeFramesWithTextOnlyInTheCurrentPane) {
    StationRig rig;
    rig.ringFeed(0.5, numberedLines(1, 3));
    rig.key(2.0, "alt+f7");
    Snap s;
    snapAt(rig, 2.5, s);
    EXPECT_EQ(finish(rig, 3.0, "rxstation"), 0);
    const auto& sc = s.screen;
    for (int row : {1, 14, 21}) EXPECT_EQ(sc.character(row, 0), FRAME_TOP_LEFT) << row;
    EXPECT_EQ(rowText(sc, 1, 36, 45), cp866(" Просмотр "));
    EXPECT_EQ(rowText(sc, 21, 30, 51), cp866(" Подготовка директивы "));
    // Three lines fit the five rows: lines 1 to 3, then the empty current line.
    EXPECT_EQ(rowText(sc, 15, 1, 5), numbered(1));
    EXPECT_EQ(rowText(sc, 17, 1, 5), numbered(3));
    for (int row = 2; row <= 12; ++row) EXPECT_EQ(rowText(sc, row, 1, 78), lineOf("")) << row;
    EXPECT_EQ(rowText(sc, 22, 1, 78), lineOf(""));
    EXPECT_EQ(sc.attribute(5, 5), ATTR_PANE);
    EXPECT_EQ(sc.attribute(0, 5), ATTR_BAR);
    EXPECT_EQ(sc.attribute(24, 5), ATTR_BAR);
    EXPECT_EQ(sc.cursorRow, 18);
    EXPECT_EQ(sc.cursorColumn, 1);
}

TEST(Rxstation, KeysInTheViewAndDirectivePanesDoNothing) {
    StationRig rig;
    rig.key(0.5, "alt+f7");
    rig.key(0.7, "tab");  // directive
    double t = rig.type(1.0, "ab");
    rig.key(t, "enter");
    rig.key(t + 0.2, "left");
    Snap dir;
    snapAt(rig, t + 0.5, dir);
    rig.key(t + 0.7, "tab");  // view
    t = rig.type(t + 1.0, "cd");
    rig.key(t, "home");
    rig.key(t + 0.2, "enter");
    Snap view;
    snapAt(rig, t + 0.5, view);
    EXPECT_EQ(finish(rig, t + 3.0, "rxstation"), 0);
    EXPECT_TRUE(rig.sentCodes().empty());
    EXPECT_EQ(rowText(dir.screen, 22, 1, 78), lineOf(""));
    EXPECT_EQ(focusedPane(dir.screen), PANE_DIRECTIVE);
    // Its directive cursor is never placed: it shows at the top-left cell of the screen.
    EXPECT_EQ(dir.screen.cursorRow, 0);
    EXPECT_EQ(dir.screen.cursorColumn, 0);
    EXPECT_EQ(focusedPane(view.screen), PANE_VIEW);
    EXPECT_EQ(rowText(view.screen, 2, 1, 78), lineOf(""));
}

TEST(Rxstation, TypingInTheCurrentPaneSendsAsTelstationDoes) {
    StationRig rig;
    double t = rig.type(0.5, "a");
    rig.key(t, "enter");
    EXPECT_EQ(finish(rig, t + 3.0, "rxstation"), 0);
    EXPECT_EQ(rig.sentCodes(), (std::vector<uint8_t>{31, 3, 8, 2}));
    EXPECT_EQ(rig.logBytes(), "A\r\n");
}

TEST(Rxstation, TheDisplayIsDarkWhileALayoutIsDrawn) {
    StationRig rig;
    std::size_t before = rig.pc().portWrites().size();
    rig.key(0.5, "alt+f3");
    bool onAfter = false;
    rig.at(1.0, [&] { onAfter = rig.pc().video().displayOn(); });
    EXPECT_EQ(finish(rig, 1.5, "rxstation"), 0);
    std::vector<uint8_t> modes;
    const auto& writes = rig.pc().portWrites();
    for (std::size_t i = before; i < writes.size(); ++i)
        if (writes[i].port == platform::VIDEO_MODE_CONTROL) modes.push_back(writes[i].value);
    // The start-up screen and the layout key: each drawn between "off" and "on".
    ASSERT_GE(modes.size(), 4u);
    std::vector<uint8_t> last4(modes.end() - 4, modes.end());
    EXPECT_EQ(last4, (std::vector<uint8_t>{0x21, 0x29, 0x21, 0x29}));
    EXPECT_TRUE(onAfter);
}

}  // namespace
