// Placeholder until the screenshot writer lands.
#include "host/screenshot.h"

namespace host {

bool writeScreenshotPng(const ScreenSnapshot&, const HighFont&, const std::filesystem::path&, std::string& error) {
    error = "screenshots are not available in this build";
    return false;
}

}  // namespace host
