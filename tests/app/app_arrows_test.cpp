// The arrows and the arrow keys pressed at any moment of a restoration: each press steps once
// from what the label shows, and once no job is left, the label, the knob, the status bar and what
// Save records all name the values of the picture on screen.

#include <string>

#include <exiv2/exiv2.hpp>

#include "app/app_fixture.h"
#include "app/gated_operations.h"
#include "enhance/restore_image_frequency_domain.h"

namespace nivelux {
namespace {

std::string xmp_text(const std::filesystem::path& path, const std::string& key) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    const auto it = image->xmpData().findKey(Exiv2::XmpKey(key));
    return it == image->xmpData().end() ? "" : it->toString();
}

// One press of an arrow button or an arrow key, made while the restoration number `held` (counted
// from 0, the open's own) is computing, or once the window is idle again (kIdle).
struct Press {
    static constexpr int kIdle = -1;
    int held;
    char slider;  // 'p', 'q' or 'K'
    int direction;
    bool key;
};

struct Case {
    const char* name;
    std::vector<Press> presses;
    double p, q, K;  // worked out by hand from the initial 0.34, 0.60, 0.04
};

class Arrows : public AppFixture {
protected:
    SteppedSlider* slider(char name) const {
        return name == 'p'   ? probe().p_slider()
               : name == 'q' ? probe().q_slider()
                             : probe().K_slider();
    }

    void press(const Press& press) {
        SteppedSlider* target = slider(press.slider);
        if (press.key) {
            QTest::keyClick(target, press.direction > 0 ? Qt::Key_Right : Qt::Key_Left);
        } else {
            press_arrow(target, press.direction > 0 ? QStringLiteral("↑") : QStringLiteral("↓"));
        }
    }

    static double label_value(const SteppedSlider* slider, const char* prefix) {
        const QString text = slider->var->text();
        EXPECT_TRUE(text.startsWith(QLatin1String(prefix))) << text.toStdString();
        return text.mid(2).toDouble();
    }

    // Lets every restoration before number `index` end, and waits until `index` computes (or,
    // for kIdle, until no job is left).
    void reach(int index) {
        if (index == Press::kIdle) {
            for (int i = 0; i < 64; ++i) {
                gates.release(i);
            }
            ASSERT_TRUE(wait_for([this] { return !app->has_jobs_running(); }));
            return;
        }
        for (int i = 0; i < index; ++i) {
            gates.release(i);
        }
        ASSERT_TRUE(wait_for([&] { return gates.started() > index; }));
    }

    GatedOperations gates;
};

TEST_F(Arrows, EveryPressStepsOnceAndEverythingNamesTheLastValuesAskedFor) {
    const cv::Mat picture = test_picture();
    const Case cases[] = {
        {"two ups during the open's restoration",
         {{0, 'p', +1, false}, {0, 'p', +1, false}},
         0.38,
         0.60,
         0.04},
        {"two keys during the open's restoration",
         {{0, 'q', +1, true}, {0, 'q', +1, true}},
         0.34,
         0.64,
         0.04},
        {"up then down while the first restoration computes",
         {{0, 'K', +1, false}, {0, 'K', -1, true}},
         0.34,
         0.60,
         0.04},
        {"presses spread over three restorations",
         {{0, 'p', -1, false}, {1, 'p', -1, true}, {2, 'q', +1, false}},
         0.30,
         0.62,
         0.04},
        {"a press while idle, then two during its restoration",
         {{Press::kIdle, 'K', +1, false}, {1, 'K', +1, true}, {1, 'p', +1, false}},
         0.36,
         0.60,
         0.10},
        {"down at the lower end, pressed during a job, stays at the bound",
         {{0, 'K', -1, false}, {0, 'K', -1, true}},
         0.34,
         0.60,
         0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gates = GatedOperations();
        make_app(gates.operations());
        const auto path = write_file("fundus.png", picture);
        dialogs.open_answers.push_back(QString::fromStdString(path.string()));
        QTest::mouseClick(probe().btn_upload(), Qt::LeftButton);
        for (const Press& p : c.presses) {
            reach(p.held);
            press(p);
        }
        reach(Press::kIdle);
        ASSERT_TRUE(wait_idle());

        // The labels' own numbers (K's reads 0.040 until it is first stepped), so that a value
        // and its label can't both be wrong the same way.
        EXPECT_DOUBLE_EQ(label_value(probe().p_slider(), "p="), c.p);
        EXPECT_DOUBLE_EQ(label_value(probe().q_slider(), "q="), c.q);
        EXPECT_DOUBLE_EQ(label_value(probe().K_slider(), "K="), c.K);
        const QString expected_p = QString::number(c.p, 'f', 2);
        const QString expected_q = QString::number(c.q, 'f', 2);
        EXPECT_DOUBLE_EQ(probe().p_slider()->get(), c.p);
        EXPECT_DOUBLE_EQ(probe().q_slider()->get(), c.q);
        EXPECT_DOUBLE_EQ(probe().K_slider()->get(), c.K);
        EXPECT_TRUE(app->status_version()->text().startsWith(
            QStringLiteral("Restored p=%1 q=%2 K=%3")
                .arg(expected_p, expected_q, QString::number(c.K, 'f', 3))))
            << app->status_version()->text().toStdString();

        const auto saved = folder / "saved.png";
        dialogs.save_answers.push_back(QString::fromStdString(saved.string()));
        QTest::mouseClick(probe().btn_save(), Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return !app->is_busy() && std::filesystem::exists(saved); }));
        EXPECT_TRUE(dialogs.errors.empty());
        // Read as written, in the C locale's form, whatever the test's locale.
        EXPECT_EQ(QString::fromStdString(xmp_text(saved, "Xmp.nivelux.p")).toDouble(), c.p);
        EXPECT_EQ(QString::fromStdString(xmp_text(saved, "Xmp.nivelux.q")).toDouble(), c.q);
        EXPECT_EQ(QString::fromStdString(xmp_text(saved, "Xmp.nivelux.K")).toDouble(), c.K);
        const cv::Mat expected = restore_image_frequency_domain(picture, c.p, c.q, c.K);
        EXPECT_TRUE(same(cv::imread(saved.string(), cv::IMREAD_UNCHANGED), expected));

        app.reset();
        std::filesystem::remove(saved);
    }
}

}  // namespace
}  // namespace nivelux
