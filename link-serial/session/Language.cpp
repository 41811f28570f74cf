/*
 * Keeps the program's language in one global, English until SetLanguage changes it.
 */
#include "Language.h"

namespace tethra::serial {

namespace {
Language g_language = Language::English;
}

Language CurrentLanguage() { return g_language; }
void SetLanguage(Language language) { g_language = language; }

}  // namespace tethra::serial
