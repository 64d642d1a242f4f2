/*
 * Opens the About window over a plain main window and checks its texts, fixed size, placement and
 * the ways it closes. The fixture gives each test a fresh main window, which open_main must place
 * and show before open_about_window is called on it. Closing an About window also destroys it, so
 * the tests that check this hold it by QPointer and send the deferred deletes themselves. The
 * rounding helper behind the centring is tested on its own first.
 */
#include "app/widgets/about_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

namespace nivelux {
namespace {

struct FloorCase {
    int value;
    int half;
};

TEST(FloorHalf, RoundsTowardMinusInfinity) {
    // Negative odd values tell floor from plain division: -7 / 2 is -3 in C++, while the floor is
    // -4.
    const FloorCase cases[] = {{0, 0}, {1, 0}, {2, 1}, {7, 3}, {-1, -1}, {-2, -1}, {-7, -4}};
    for (const FloorCase& c : cases) {
        EXPECT_EQ(floor_half(c.value), c.half) << c.value;
    }
}

class AboutWindow : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE leaves the function with a bare return. It can be called
    // again to move and resize the same window, as the placement test does.
    void open_main(int x, int y, int width, int height) {
        main_->move(x, y);
        main_->resize(width, height);
        main_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
    }

    // Held by pointer so that a test can destroy the main window before the fixture ends.
    std::unique_ptr<QWidget> main_ = std::make_unique<QWidget>();
};

TEST_F(AboutWindow, ShowsTheTitleAndTheEightLines) {
    open_main(100, 100, 1024, 768);
    QWidget* about = open_about_window(main_.get());

    EXPECT_EQ(about->windowTitle(), "About");
    EXPECT_TRUE(about->isWindow());
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->parentWidget(), main_.get());
    EXPECT_FALSE(about->isModal());
    // The main window owns the About window as a widget, yet the window system is told of no such
    // tie between the two.
    EXPECT_EQ(about->windowHandle()->transientParent(), nullptr);

    const QList<QLabel*> labels = about->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 8);
    EXPECT_EQ(labels[0]->text(), "Nivelux V.1");
    EXPECT_EQ(labels[1]->text(), "Eye fundus images enhancement program");
    EXPECT_EQ(labels[5]->text(), "2025");
    for (const QLabel* label : labels) {
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_TRUE(label->alignment() & Qt::AlignHCenter) << label->text().toStdString();
    }
    EXPECT_TRUE(labels[0]->font().bold());
    EXPECT_EQ(labels[0]->font().pointSize(), 12);
    EXPECT_EQ(labels[0]->font().family(), QApplication::font().family());
    EXPECT_FALSE(labels[1]->font().bold());
}

TEST_F(AboutWindow, KeepsTheSizeItsContentsNeed) {
    open_main(100, 100, 1024, 768);
    QWidget* about = open_about_window(main_.get());

    // Equal minimum and maximum fix the size, so the resize below is clamped back to it.
    EXPECT_EQ(about->minimumSize(), about->maximumSize());
    EXPECT_EQ(about->size(), about->sizeHint());
    const QSize before = about->size();
    about->resize(before.width() + 200, before.height() + 100);
    EXPECT_EQ(about->size(), before);

    // The OK button sits centred with 10 px below it; the padding under the last line is
    // what separates them.
    const auto* ok = about->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    // QRect's bottom is the last row inside the button, hence the extra 1: in a window 200 high, a
    // button ending at row 189 leaves 200 - 189 - 1 = 10 rows.
    EXPECT_EQ(about->height() - ok->geometry().bottom() - 1, 10);
    // Whole-pixel centres may differ by one when a width is even or odd.
    EXPECT_LE(std::abs(ok->geometry().center().x() - about->width() / 2), 1);
}

struct PlacementCase {
    int x, y;
    int extra_width, extra_height;  // main window's size minus the About window's
};

TEST_F(AboutWindow, IsCentredOverTheMainWindowWithFloorDivision) {
    open_main(0, 0, 1024, 768);
    // Opened only to learn the About window's size, since the cases give the main window's size
    // relative to it.
    QWidget* probe = open_about_window(main_.get());
    const QSize about_size = probe->size();
    probe->close();

    // Odd differences of both signs: when the About window is the larger one, rounding toward
    // zero would place it one pixel off.
    const PlacementCase cases[] = {{100, 50, 0, 0},
                                   {37, 81, 501, 333},
                                   {400, 300, -3, -5},
                                   {500, 500, -101, -1},
                                   {20, 10, 6, -8}};
    for (const PlacementCase& c : cases) {
        open_main(c.x, c.y, about_size.width() + c.extra_width,
                  about_size.height() + c.extra_height);
        QWidget* about = open_about_window(main_.get());
        ASSERT_EQ(about->size(), about_size);
        const int dx = main_->width() - about->width();
        const int dy = main_->height() - about->height();
        ASSERT_EQ(dx, c.extra_width);
        ASSERT_EQ(dy, c.extra_height);
        // Floor division written out without floor_half, so the two check each other. For -101,
        // (dx - 1) / 2 is -51 where dx / 2 would give -50; for the even -8, -9 / 2 is still -4.
        const QPoint expected(main_->x() + (dx >= 0 ? dx / 2 : (dx - 1) / 2),
                              main_->y() + (dy >= 0 ? dy / 2 : (dy - 1) / 2));
        EXPECT_EQ(about->pos(), expected) << dx << ", " << dy;
        about->close();
    }
}

TEST_F(AboutWindow, EveryCallOpensAnotherWindowAndOkClosesIt) {
    open_main(100, 100, 1024, 768);
    QPointer<QWidget> first = open_about_window(main_.get());
    QPointer<QWidget> second = open_about_window(main_.get());
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(main_->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    QTest::mouseClick(first->findChild<QPushButton*>(), Qt::LeftButton);
    QTest::qWait(0);
    // The closed window is deleted through a posted event; sending it here makes sure the pointer
    // is cleared before the check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
}

TEST_F(AboutWindow, EscAndEnterCloseIt) {
    open_main(100, 100, 1024, 768);
    // Qt has separate codes for the main Return key and the keypad's Enter, so both are tried.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QPointer<QWidget> about = open_about_window(main_.get());
        about->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(about));
        QTest::keyClick(about, key);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(about.isNull()) << key;
        EXPECT_TRUE(main_->isVisible());
    }
}

TEST_F(AboutWindow, IsDestroyedWithTheMainWindow) {
    open_main(100, 100, 1024, 768);
    QPointer<QWidget> about = open_about_window(main_.get());
    // A parent widget deletes its children at once, so no events need sending before the check.
    main_.reset();
    EXPECT_TRUE(about.isNull());
}

}  // namespace
}  // namespace nivelux

int main(int argc, char** argv) {
    // Must exist before the fixture creates a widget, and it takes Qt's own options out of argv
    // before GoogleTest reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
