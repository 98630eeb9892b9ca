// PNG output through libpng's simplified interface (libpng-dev): it handles the format's
// chunks, filtering and compression, which there is no reason to write by hand.
#include "host/screen/screenshot.h"

#include "host/screen/screen_picture.h"

// The build defines ZELTAR_HAVE_PNG when it found libpng.
#ifdef ZELTAR_HAVE_PNG
#include <png.h>
#endif

namespace host::screen {

bool writeScreenshotPng(const machine::ScreenSnapshot& screen, const HighFont& highFont, const std::filesystem::path& path,
                        std::string& error) {
#ifdef ZELTAR_HAVE_PNG
    Picture pic = drawScreen(screen, highFont);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(pic.width);
    image.height = png_uint_32(pic.height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pic.rgb.data(), pic.width * 3, nullptr)) {
        error = "cannot write the screenshot " + path.string() + ": " + image.message;  // libpng gives the system's reason
        png_image_free(&image);
        return false;
    }
    return true;
#else
    (void)screen;
    (void)highFont;
    error = "cannot write the screenshot " + path.string() + ": this build has no PNG support (install libpng-dev)";
    return false;
#endif
}

}  // namespace host::screen
