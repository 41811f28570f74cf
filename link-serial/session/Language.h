// The language build the program runs as.  The three builds share one
// source; the program sets its language at start-up, before any window.
// Behaviour differs in two details only: how the queue window shortens a
// long title, and how the alarm-time entry is masked and checked.
#pragma once

namespace tethra::serial {

enum class Language { English, SimplifiedChinese, TraditionalChinese };

Language CurrentLanguage();
void SetLanguage(Language language);
inline bool IsChineseBuild() { return CurrentLanguage() != Language::English; }

}  // namespace tethra::serial
