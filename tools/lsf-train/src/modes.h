// The training modes this tool knows, by name.  A new coder adds its mode
// class and one line in modes.cpp.
#ifndef TETHRA_LSF_TRAIN_MODES_H
#define TETHRA_LSF_TRAIN_MODES_H

#include <memory>
#include <string>
#include <vector>

#include "training_mode.h"

namespace tethra::lsftrain {

std::unique_ptr<TrainingMode> MakeMode(const std::string& name);
std::vector<std::string> ModeNames();

}  // namespace tethra::lsftrain

#endif
