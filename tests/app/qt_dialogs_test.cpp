/*
 * Checks that nearest_existing_folder climbs from a path to the closest folder that exists, using
 * a temporary folder as the known parent.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/qt_dialogs.h"

namespace nivelux {
namespace {

TEST(NearestExistingFolder, IsTheFolderItselfOrItsClosestExistingParent) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = QDir::cleanPath(temp.path());
    // Only "photos" is created, so "Desktop" and "gone" are missing: "gone/deeper/still" has to
    // climb three levels to reach root.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("photos")));

    struct Case {
        QString folder, expected;
    };
    const Case cases[] = {
        {root + "/photos", root + "/photos"},
        {root + "/photos/", root + "/photos"},
        {root + "/Desktop", root},
        {root + "/gone/deeper/still", root},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearest_existing_folder(c.folder), c.expected) << c.folder.toStdString();
    }
}

TEST(NearestExistingFolder, AFileInTheWayCountsAsMissing) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = QDir::cleanPath(temp.path());
    QFile file(root + "/Desktop");
    // Opening for writing creates the file, so the path exists but is not a folder.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(nearest_existing_folder(root + "/Desktop"), root);
}

}  // namespace
}  // namespace nivelux
