#include "system/error_text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <cerrno>
#include <string>

namespace nivelux {
namespace {

// Under a user's Spanish locale, as the programs run once Qt has taken the user's, the C
// library's own words are Spanish; the programs' are the same in every locale.
TEST(ErrorText, IsInEnglishUnderEveryLocale) {
    const std::string before = ::setlocale(LC_ALL, nullptr);
    ASSERT_NE(::setlocale(LC_ALL, "es_ES.UTF-8"), nullptr)
        << "es_ES.UTF-8 is not installed: scripts/setup.sh --tests generates it";
    const std::string spanish = ::strerror(ENOSPC);
    const std::string full = error_text(ENOSPC);
    const std::string loop = error_text(ELOOP);
    ::setlocale(LC_ALL, before.c_str());

    EXPECT_NE(spanish, "No space left on device");  // the locale's own words, as Debian has them
    EXPECT_EQ(full, "No space left on device");
    EXPECT_EQ(loop, "Too many levels of symbolic links");
    EXPECT_EQ(error_text(EACCES), "Permission denied");
}

}  // namespace
}  // namespace nivelux
