// The clock setter's prompt, written in the alternative encoding (cp866): two lines, the second
// ending where the date and time are shown.
#pragma once
#include "encoding/text.h"

namespace setclock {

inline constexpr auto PROMPT = encoding::encodeText(
    "Установите ДАТУ  д/м/год  и ВРЕМЯ\n( используйте ↑ ↓ → ← )  и  нажмите  \"ВВОД\"    ", encoding::Encoding::Cp866);

}  // namespace setclock
