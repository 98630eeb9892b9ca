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
#include "host/screen/screen_picture.h"
#include "host/screen/screenshot.h"
#include "machine/machine.h"
#include "tests/host/screen/reference_picture.h"

namespace {

namespace fs = std::filesystem;

TEST(StationScreenshot, DefaultStationMatchesTheReference) {
    fs::path dir = fs::temp_directory_path() / ("station_screenshot_" + std::to_string(::getpid()));
    fs::create_directories(dir / "C");
    fs::create_directories(dir / "B");
    machine::ScreenSnapshot shot;
    {
        machine::Config config;
        config.drives['C'] = dir / "C";
        config.drives['B'] = dir / "B";
        config.clock = {1991, 6, 14, 12, 0, 0};
        machine::Machine pc(config);
        programs::addPrograms(pc);
        ASSERT_TRUE(pc.run("condrv x").resident);
        ASSERT_TRUE(pc.run("linerecv").resident);
        pc.edge().at(pc.edge().nowNs() + machine::seconds(3), [&] {
            shot = pc.edge().screen();
            pc.edge().requestStop();
        });
        EXPECT_TRUE(pc.run("telstation").stopped);
    }
    EXPECT_TRUE(shot.altEncoding);

    fs::path reference = fs::path(REFERENCE_DIR) / "default_station.png";
    fs::path written = dir / "station.png";
    std::string error;
    ASSERT_TRUE(host::screen::writeScreenshotPng(shot, condrv::altFont(), written, error)) << error;
    host::screen::Picture got;
    screenshot_test::expectMatchesReference(written, reference, got);
    fs::remove_all(dir);
}

}  // namespace
