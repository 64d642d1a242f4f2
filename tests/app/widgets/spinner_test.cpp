#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>

#include "app/widgets/spinner.h"

namespace nivelux {
namespace {

// A tick is due every 100 ms; a loaded machine may run it far later than that.
constexpr int kGenerousMs = 60000;

TEST(Spinner, IsARedFortyPointHelveticaLabelTwoCharactersWideAndEmptyAtFirst) {
    Spinner spinner;
    spinner.ensurePolished();
    EXPECT_EQ(spinner.font().family(), QStringLiteral("Helvetica"));
    EXPECT_EQ(spinner.font().pointSize(), 40);
    EXPECT_EQ(spinner.palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(spinner.width(), 2 * spinner.fontMetrics().horizontalAdvance(QLatin1Char('0')));
    EXPECT_TRUE(spinner.text().isEmpty());
    EXPECT_FALSE(spinner._running);
    // The font the system picks for Helvetica draws the glyphs itself.
    for (const QString& glyph : spinner._frames) {
        EXPECT_TRUE(spinner.fontMetrics().inFontUcs4(glyph.toUcs4().at(0))) << glyph.toStdString();
    }
}

TEST(Spinner, ShowsTheGlyphsInTurnAndContinuesAfterAStopWhereItLeftOff) {
    Spinner spinner;
    spinner.start_spinner();
    EXPECT_EQ(spinner.text(), QStringLiteral("◐"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return spinner.text() == QStringLiteral("◓"); }, kGenerousMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return spinner.text() == QStringLiteral("◑"); }, kGenerousMs));
    spinner.stop_spinner();
    EXPECT_TRUE(spinner.text().isEmpty());
    EXPECT_FALSE(spinner._running);

    spinner.start_spinner();
    EXPECT_EQ(spinner.text(), QStringLiteral("◒"));
    spinner.start_spinner();  // already running: no extra glyph
    EXPECT_EQ(spinner._idx, 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return spinner.text() == QStringLiteral("◐"); }, kGenerousMs));
    spinner.stop_spinner();
}

// Runs the event loop pass by pass until the spinner has changed its glyph `changes` times, and
// returns a bound that the shortest gap between two changes can't exceed. A change seen after a
// pass happened within it, so the time from the start of the pass that saw one change to the end
// of the pass that saw the next is never shorter than the real gap, however late a busy machine
// runs the passes. `last_change` is when the pass, or the call, that showed the current glyph
// began; the guard timer wakes the loop should no tick come at all.
std::optional<std::chrono::nanoseconds> shortest_gap_bound(Spinner& spinner, int changes,
                                                           const QElapsedTimer& clock,
                                                           std::chrono::nanoseconds last_change) {
    using std::chrono::nanoseconds;
    QTimer guard;
    guard.start(10);
    QDeadlineTimer give_up(kGenerousMs);
    nanoseconds shortest = nanoseconds::max();
    int seen = 0;
    while (seen < changes && !give_up.hasExpired()) {
        const int idx = spinner._idx;
        const nanoseconds pass_start(clock.nsecsElapsed());
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const nanoseconds pass_end(clock.nsecsElapsed());
        const int frames = static_cast<int>(spinner._frames.size());
        const int ticks = (spinner._idx - idx + frames) % frames;
        if (ticks == 0) {
            continue;
        }
        if (ticks > 1) {
            shortest = std::min(shortest, pass_end - pass_start);
        }
        shortest = std::min(shortest, pass_end - last_change);
        last_change = pass_start;
        seen += ticks;
    }
    if (seen < changes) {
        return std::nullopt;
    }
    return shortest;
}

// Had a stop left the old chain's tick pending beside the new chain's, the glyph would change
// twice per tick, half a tick apart or at once. One chain's ticks are 100 ms apart, or 95 as a
// timer may fire 5% early, so a bound under 90 ms proves a second chain; a busy machine only
// makes the bound longer.
TEST(Spinner, AStopAndAStartWithinATickLeaveASingleTickChain) {
    using namespace std::chrono_literals;
    for (const int stop_after_ms : {0, 50}) {
        SCOPED_TRACE(stop_after_ms);
        Spinner spinner;
        spinner.start_spinner();
        // Only puts the stop inside the first tick; a late wake-up changes nothing for a single
        // chain.
        QTest::qWait(stop_after_ms);
        spinner.stop_spinner();
        QElapsedTimer clock;
        clock.start();
        const std::chrono::nanoseconds restarted(clock.nsecsElapsed());
        spinner.start_spinner();

        const auto shortest = shortest_gap_bound(spinner, 5, clock, restarted);
        spinner.stop_spinner();
        ASSERT_TRUE(shortest.has_value()) << "the spinner stopped turning";
        EXPECT_GE(*shortest, 90ms);
    }
}

TEST(Spinner, StoppingEndsTheChain) {
    Spinner spinner;
    spinner.start_spinner();
    const int idx = spinner._idx;
    spinner.stop_spinner();
    QTest::qWait(250);
    EXPECT_EQ(spinner._idx, idx);
    EXPECT_TRUE(spinner.text().isEmpty());
}

}  // namespace
}  // namespace nivelux
