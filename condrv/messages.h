// What the console driver prints, in the main encoding, each line ending 0Ah 0Dh and the
// whole text ending with the '$' that DOS function 09h stops at.
#pragma once
#include <string>

namespace condrv {

std::string bannerText();
std::string alreadyLoadedText();
std::string noEncodingSwitchText();

}  // namespace condrv
