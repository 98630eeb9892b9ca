// The default station as the operator starts it (console driver in the alternative encoding,
// resident receiver, telstation), photographed after a few seconds and compared with the
// reference picture kept beside this test. ZELTAR_UPDATE_REFERENCE=1 writes it anew.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "apps/programs/programs.h"
#include "condrv/alt_font.h"
#include "host/screen_picture.h"
#include "host/screenshot.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;

// Reads in the two steps of libpng's simplified interface: the first fills in the size from the
// header, the second decodes into a buffer the caller provides. False means that either step
// failed.
bool readPng(const fs::path& path, host::Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Has to be set before PNG_IMAGE_SIZE, which derives the buffer size from it: three bytes a
    // pixel, whatever the file itself holds.
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

TEST(StationScreenshot, DefaultStationMatchesTheReference) {
    fs::path dir = fs::temp_directory_path() / ("station_screenshot_" + std::to_string(::getpid()));
    fs::create_directories(dir / "C");
    fs::create_directories(dir / "B");
    // Outside the block, because the picture is written after the machine is gone.
    host::ScreenSnapshot shot;
    {
        machine::Config config;
        config.drives['C'] = dir / "C";
        config.drives['B'] = dir / "B";
        // A fixed start keeps whatever the screen takes from the clock the same on every run.
        config.clock = {1991, 6, 14, 12, 0, 0};
        machine::Machine pc(config);
        apps::addPrograms(pc);
        ASSERT_TRUE(pc.run("condrv x").resident);
        ASSERT_TRUE(pc.run("linerecv").resident);
        // Scheduled before telstation starts, since its run goes on until this call requests the
        // stop.
        pc.at(pc.now() + machine::seconds(3), [&] {
            shot = pc.screen();
            pc.requestStop();
        });
        EXPECT_TRUE(pc.run("telstation").stopped);
    }
    EXPECT_TRUE(shot.altEncoding);

    fs::path reference = fs::path(REFERENCE_DIR) / "default_station.png";
    fs::path written = dir / "station.png";
    std::string error;
    ASSERT_TRUE(host::writeScreenshotPng(shot, condrv::altFont(), written, error)) << error;
    // In such a run the comparison below sees the same picture twice.
    if (std::getenv("ZELTAR_UPDATE_REFERENCE")) fs::copy_file(written, reference, fs::copy_options::overwrite_existing);
    // Pixels are compared rather than files, whose compression may differ between libpng builds.
    host::Picture got, want;
    ASSERT_TRUE(readPng(written, got));
    fs::remove_all(dir);
    ASSERT_TRUE(readPng(reference, want)) << "no reference at " << reference;
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    // EXPECT_TRUE rather than EXPECT_EQ, which would print the pixel data on a mismatch.
    EXPECT_TRUE(got.rgb == want.rgb) << "the station's screen differs from " << reference
                                  << " (after a deliberate change to the screen: ZELTAR_UPDATE_REFERENCE=1, then look at it)";
}

}  // namespace
