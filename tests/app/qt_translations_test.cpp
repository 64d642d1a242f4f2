// Qt's own texts in the dialogs, in the user's language: the translations Qt ships for it are
// installed, and a file dialog shows them.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTranslator>

#include "app/qt_translations.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

// Installed translators belong to qApp, which outlives a test, so the fixture takes them off
// afterwards and the next test starts from Qt's English texts.
class QtTranslations : public ::testing::Test {
protected:
    void TearDown() override {
        // findChildren returns a list of its own, so deleting a translator, which also takes it
        // out of qApp's children, does not disturb the loop.
        for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

// The expected texts are those of Debian's qt6-translations-l10n catalogues (whose English one
// is empty).
TEST_F(QtTranslations, QtsOwnTextsSpeakTheUsersLanguage) {
    struct Case {
        const char* locale;
        bool found;
        const char* cancel;
        const char* replace;
    };
    // %1 stays in the expected texts because translate only looks a text up and fills in no file
    // name.
    const Case cases[] = {
        {"es_ES", true, "Cancelar", "El fichero %1 ya existe.\n¿Desea reemplazarlo?"},
        {"de_DE", true, "Abbrechen",
         "Die Datei %1 existiert bereits.\nSoll sie überschrieben werden?"},
        {"en_US", true, "Cancel", "%1 already exists.\nDo you want to replace it?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(install_qt_translations(*qApp, QLocale(QString::fromLatin1(c.locale))), c.found);
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                  QString::fromUtf8(c.cancel));
        // The source text is the lookup key, line break included. Where no installed translator
        // knows it, translate returns it unchanged, which is how the en_US case reads English
        // although its catalogue is found.
        EXPECT_EQ(QCoreApplication::translate("QFileDialog",
                                              "%1 already exists.\nDo you want to replace it?"),
                  QString::fromUtf8(c.replace));
        // Called by hand between cases, so that a catalogue from the case before cannot answer for
        // a text the next one lacks.
        TearDown();
    }
}

TEST_F(QtTranslations, ASaveDialogAroundTheProgramsTextsIsInSpanish) {
    ASSERT_TRUE(install_qt_translations(*qApp, QLocale(QStringLiteral("es_ES"))));
    QFileDialog dialog(nullptr, QStringLiteral("Guardar imagen"));
    // A native dialog would not be built from Qt's widgets, and findChild needs the button box to
    // be one.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
    EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text(), QStringLiteral("&Guardar"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Guardar imagen"));
}

TEST_F(QtTranslations, AFolderWithoutCataloguesLeavesQtInEnglish) {
    const TempFolder empty;
    EXPECT_FALSE(install_qt_translations(*qApp, QLocale(QStringLiteral("es_ES")),
                                         QString::fromStdString(empty.path().string())));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    // A failed install must also leave no translator object behind on qApp.
    EXPECT_TRUE(qApp->findChildren<QTranslator*>().isEmpty());
}

}  // namespace
}  // namespace nivelux
