// nivelux-batch under the locales of clinics whose numbers have decimal commas: what it writes for
// machines reads the same under every locale, and a run resumed under another locale finds its
// work done.
#include <locale.h>

#include <gtest/gtest.h>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>

#include "batch/batch_process.h"
#include "batch/python_readers.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

QProcessEnvironment in_locale(const QString& locale) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", locale);
    environment.insert("LANG", locale);
    environment.remove("LANGUAGE");
    return environment;
}

bool locale_installed(const char* name) {
    const locale_t locale = newlocale(LC_ALL_MASK, name, locale_t{});
    if (locale == locale_t{}) {
        return false;
    }
    freelocale(locale);
    return true;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string xmp_value(const fs::path& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    const auto it = image->xmpData().findKey(Exiv2::XmpKey(key));
    return it == image->xmpData().end() ? std::string() : it->toString();
}

// Every number column of every row as Python's float() reads it, one row a line (None for an
// empty field, as a row of a source left out has no size); a field float() refuses fails the
// script.
std::string manifest_as_floats(const fs::path& manifest) {
    return python_output(
               "import csv, sys\n"
               "with open(sys.argv[1], newline='') as f:\n"
               "    for row in csv.DictReader(f):\n"
               "        print(' '.join(repr(float(row[c]) if row[c] else None) for c in "
               "('p', 'q', 'K', 'clahe', 'width', 'height', 'seconds')))\n",
               manifest)
        .toStdString();
}

class BatchLocale : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"es_ES.UTF-8", "de_DE.UTF-8", "C.UTF-8"}) {
            ASSERT_TRUE(locale_installed(name))
                << name << " is not installed: scripts/setup.sh --tests generates it";
        }
        const cv::Mat photo(24, 32, CV_8UC3, cv::Scalar(40, 90, 160));
        fs::create_directories(in_);
        for (const char* name : {"a.jpg", "b.jpg"}) {
            ASSERT_TRUE(cv::imwrite((in_ / name).string(), photo));
        }
    }

    Outcome run(const QString& locale, const QStringList& extra = {}) {
        return run_batch(
            extra + QStringList{"--p", "0.30", "--clahe", "1.5", "-o", q(out_), q(in_)},
            in_locale(locale));
    }

    TempFolder temp_;
    const fs::path in_ = temp_ / "in";
    const fs::path out_ = temp_ / "out";
};

TEST_F(BatchLocale, ARunResumedUnderAnotherLocaleEnhancesNothingTwice) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"es_ES.UTF-8", "C.UTF-8"},
        {"de_DE.UTF-8", "C.UTF-8"},
        {"C.UTF-8", "es_ES.UTF-8"},
        {"C.UTF-8", "de_DE.UTF-8"},
    };
    for (const auto& [first, then] : cases) {
        SCOPED_TRACE((first + " resumed under " + then).toStdString());
        fs::remove_all(out_);

        const Outcome started = run(first);
        ASSERT_EQ(started.exit_code, 0) << started.err;
        const Outcome resumed = run(then, {"--resume"});
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;

        EXPECT_EQ(names_in(out_),
                  (std::set<std::string>{"ac.jpg", "bc.jpg", "nivelux-manifest.csv"}));
        EXPECT_NE(resumed.err.find("Done: 0, failed: 0, skipped: 2"), std::string::npos)
            << resumed.err;
        const std::vector<Row> rows = read_csv(out_ / "nivelux-manifest.csv");
        ASSERT_EQ(rows.size(), 4u);
        for (const Row& row : rows) {
            EXPECT_EQ(row.at("p") + " " + row.at("q") + " " + row.at("K") + " " + row.at("clahe"),
                      "0.30 0.60 0.04 1.5");
        }
        const std::string floats = manifest_as_floats(out_ / "nivelux-manifest.csv");
        EXPECT_EQ(floats.substr(0, floats.find('\n')).rfind("0.3 0.6 0.04 1.5 32.0 24.0 ", 0), 0u)
            << floats;
        EXPECT_EQ(xmp_value(out_ / "ac.jpg", "Xmp.nivelux.p"), "0.30");
        EXPECT_EQ(xmp_value(out_ / "ac.jpg", "Xmp.nivelux.ClaheClip"), "1.5");
    }
}

// Rows written with the decimal separator of a comma locale, as this version wrote them for a
// time, still count as done with the same settings, so an upgrade duplicates no one's data set.
TEST_F(BatchLocale, AManifestWrittenWithDecimalCommasIsStillRecognised) {
    fs::create_directories(out_);
    std::ofstream(out_ / "ac.jpg") << "done under es_ES";
    std::ofstream(out_ / "bc.jpg") << "done under es_ES with other settings";
    std::ofstream(out_ / "nivelux-manifest.csv", std::ios::binary)
        << "source,output,status,reason,p,q,K,clahe,width,height,seconds\r\n"
        << (in_ / "a.jpg").string() << "," << (out_ / "ac.jpg").string()
        << ",done,,\"0,30\",\"0,60\",\"0,04\",\"1,5\",32,24,\"0,250\"\r\n"
        << (in_ / "b.jpg").string() << "," << (out_ / "bc.jpg").string()
        << ",done,,\"0,32\",\"0,60\",\"0,04\",\"1,5\",32,24,\"0,250\"\r\n";

    for (const QString& locale : {QStringLiteral("C.UTF-8"), QStringLiteral("es_ES.UTF-8")}) {
        SCOPED_TRACE(locale.toStdString());
        const Outcome resumed = run(locale, {"--resume"});
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    }

    // b's earlier settings differ: it is enhanced once, by the first resumed run.
    EXPECT_EQ(names_in(out_),
              (std::set<std::string>{"ac.jpg", "bc.jpg", "bc1.jpg", "nivelux-manifest.csv"}));
}

}  // namespace
}  // namespace nivelux
