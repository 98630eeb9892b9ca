// Comparing a written PNG with a reference picture kept beside the tests.
#pragma once
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>

#include "host/screen/screen_picture.h"

namespace screenshot_test {

inline bool readPng(const std::filesystem::path& path, host::screen::Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Reads `written` into `got` and compares it pixel by pixel with `reference`. With
// ZELTAR_UPDATE_REFERENCE set, `written` becomes the reference first (look at it before
// committing it).
inline void expectMatchesReference(const std::filesystem::path& written, const std::filesystem::path& reference,
                                   host::screen::Picture& got) {
    if (std::getenv("ZELTAR_UPDATE_REFERENCE"))
        std::filesystem::copy_file(written, reference, std::filesystem::copy_options::overwrite_existing);
    host::screen::Picture want;
    ASSERT_TRUE(readPng(written, got));
    ASSERT_TRUE(readPng(reference, want)) << "no reference at " << reference;
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_TRUE(got.rgb == want.rgb) << "the picture differs from " << reference
                                     << " (after a deliberate change to the screen: ZELTAR_UPDATE_REFERENCE=1, then look at it)";
}

}  // namespace screenshot_test
