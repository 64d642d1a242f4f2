/*
 * Runs a Spinner on the real Qt event loop and checks its look, the order of its glyphs and its
 * behaviour when stopped and restarted. Starting shows a glyph at once and later ticks bring the
 * next ones, so the tests have to keep the loop turning. Besides the visible text they read
 * _running, _idx and _frames directly.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include "app/spinner.h"

namespace nivelux {
namespace {

TEST(Spinner, IsARedFortyPointHelveticaLabelTwoCharactersWideAndEmptyAtFirst) {
    Spinner spinner;
    // The spinner is never shown here, so it must be polished by hand before a font or colour
    // coming from the style can be read.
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return spinner.text() == QStringLiteral("◓"); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spinner.text() == QStringLiteral("◑"); }));
    spinner.stop_spinner();
    EXPECT_TRUE(spinner.text().isEmpty());
    EXPECT_FALSE(spinner._running);

    spinner.start_spinner();
    // _idx already points past the glyph on show: after the fourth one it has wrapped to 0, and a
    // second start that ticked would leave it at 1.
    EXPECT_EQ(spinner.text(), QStringLiteral("◒"));
    spinner.start_spinner();  // already running: no extra glyph
    EXPECT_EQ(spinner._idx, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spinner.text() == QStringLiteral("◐"); }));
    spinner.stop_spinner();
}

TEST(Spinner, AStopAndAStartWithinATickLeaveASingleTickChain) {
    Spinner spinner;
    spinner.start_spinner();
    QTest::qWait(50);
    spinner.stop_spinner();
    spinner.start_spinner();

    // One chain changes the glyph about ten times a second (fewer on a busy machine), two
    // chains about twenty times.
    int changes = 0;
    QString last = spinner.text();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
        QTest::qWait(5);
        if (spinner.text() != last) {
            ++changes;
            last = spinner.text();
        }
    }
    spinner.stop_spinner();
    EXPECT_GE(changes, 1);
    EXPECT_LE(changes, 13);
}

TEST(Spinner, StoppingEndsTheChain) {
    Spinner spinner;
    spinner.start_spinner();
    const int idx = spinner._idx;
    spinner.stop_spinner();
    // Longer than two ticks, so a tick left pending by the stop would have moved _idx.
    QTest::qWait(250);
    EXPECT_EQ(spinner._idx, idx);
    EXPECT_TRUE(spinner.text().isEmpty());
}

}  // namespace
}  // namespace nivelux
