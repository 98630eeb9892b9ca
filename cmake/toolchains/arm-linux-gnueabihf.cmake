# Cross-builds for 32-bit ARM with hardware floating point (Debian armhf, Raspberry Pi OS) with
# Debian's cross compiler; the tests run under qemu's user-mode emulator. GoogleTest and libpng
# come from the armhf multi-arch packages. 64-bit time and file offsets: see CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# GCC notes on every std::vector iterator that 32-bit ARM passes them as GCC 7.1 began to: only
# code mixed with objects of GCC 6 or older could care.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
