// Program-wide values set up at start-up: the program folder, the per-user
// data folder and the settings store.
#pragma once

#include "UniSetSysOpt.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace tethra::serial {

// The folder of the running program file, ending with "/".
QString AppPath();
// The folder of the installed read-only data ("Sample.wav"), ending with "/".
QString SharedDataPath();
// The per-user data folder ($XDG_DATA_HOME/Tethra/), ending with "/".
QString DataPath();

// Creates the settings store (first-start work included); a first start
// stores the first serial device of ports, or "COM1" when there is none.
// Throws StartupError or platform::SettingsError when the start cannot go on.
std::unique_ptr<TSetSysOpts> CreateSettingsStore(const std::vector<std::string>& ports);
std::unique_ptr<TSetSysOpts> CreateSettingsStore();

}  // namespace tethra::serial
