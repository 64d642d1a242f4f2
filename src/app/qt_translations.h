#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

namespace nivelux {

// Installs Qt's own translations for `locale` into `application`, which owns them: the file
// dialogs' and message boxes' parts that Qt writes (Look in, File name, Cancel, the replace
// question's Yes and No) then speak the user's language around the program's own texts, which
// are not translated. Looks in `folder`, Qt's translations folder unless told otherwise. Returns
// whether a catalogue was found: none where the package that holds them (Debian's
// qt6-translations-l10n) is not installed, and Qt's English stays.
bool install_qt_translations(QCoreApplication& application, const QLocale& locale,
                             const QString& folder = {});

}  // namespace nivelux
