/*
 * Builds the virtual PC from its parts and joins them: the port bus gets its devices, the kernel
 * and the loader get callbacks into each other's neighbours, and the boot steps run in the
 * constructor, so a finished Machine is ready for run(). Afterwards the public methods only
 * forward, a program's calls to the core, memory and kernel, and the outside world's through one
 * edge object. The parts hold references to one another inside a single heap object, so their
 * addresses stay fixed for the life of the machine.
 */
#include "machine/machine.h"

#include "machine/core.h"
#include "machine/devices.h"
#include "machine/dos_kernel.h"
#include "machine/dos_memory.h"
#include "machine/notice_board.h"
#include "machine/program_loader.h"
#include "machine/rom_bios.h"
#include "machine/serial_adapter.h"
#include "machine/system_timer.h"
#include "machine/video_bios.h"
#include "platform/bios_data.h"
#include "platform/port_map.h"

namespace machine {

namespace {
// Conventional memory that DOS hands out: above the kernel, up to 640 KiB.
constexpr uint16_t FIRST_PROGRAM_SEGMENT = 0x0100;
// Exclusive end, in paragraphs of 16 bytes: A000h * 16 = 655360. The arena therefore starts with
// A000h - 0100h = 9F00h paragraphs, which is 636 KiB.
constexpr uint16_t END_OF_MEMORY_SEGMENT = 0xA000;

// Puts the core's interrupt controller on the port bus as a device. It owns nothing: the Pic
// belongs to the core, which must outlive it.
class PicPorts final : public PortDevice {
public:
    explicit PicPorts(Pic& pic) : pic_(pic) {}
    uint8_t in(uint16_t port) override { return pic_.in(port); }
    void out(uint16_t port, uint8_t value) override { pic_.out(port, value); }

private:
    Pic& pic_;
};
}  // namespace

// Members are built in the order of their declarations and destroyed in reverse, so a part that
// takes another by reference in its constructor must be declared after it.
struct Machine::Impl {
    // The machine's edge: each call goes to the part of the machine it concerns.
    class OuterEdge final : public Edge {
    public:
        explicit OuterEdge(Impl& m) : m_(m) {}
        void post(std::function<void()> fn) override { m_.core.post(std::move(fn)); }
        uint64_t nowNs() const override { return m_.core.now(); }
        void at(uint64_t ns, std::function<void()> fn) override { m_.core.at(ns, std::move(fn)); }
        Timer schedule(uint64_t ns, std::function<void()> fn) override { return m_.core.schedule(ns, std::move(fn)); }
        void requestStop() override { m_.core.requestStop(); }
        bool stopRequested() const override { return m_.core.stopRequested(); }
        void setHostHook(std::function<void()> hook, int intervalMs) override { m_.core.setHostHook(std::move(hook), intervalMs); }
        void callHostHookSoon() override { m_.core.callHostHookSoon(); }
        void scan(uint8_t code) override { m_.keyboard.scan(code); }
        // At or above the limit counts as full, so a typist can hold a key back before scanning
        // it.
        bool keyBufferFull() const override { return m_.keyboard.bufferedKeys() >= platform::KEY_BUFFER_KEYS; }
        ScreenSnapshot screen() const override { return m_.videoAdapter.snapshot(); }
        void receive(uint8_t code) override { m_.serial.receive(code); }
        // Notices are kept in the edge itself, not in a device, so the line, the kernel and front
        // ends all report to one board.
        void report(const std::string& message) override { notices_.report(message); }
        uint64_t noticeCount() const override { return notices_.count(); }
        std::string latestNotice() const override { return notices_.latest(); }
        void onNotice(std::function<void(const std::string&)> show) override { notices_.setListener(std::move(show)); }
        void onPrinted(std::function<void(uint8_t)> take) override { m_.printer.onPrinted(std::move(take)); }
        void onSent(std::function<void(uint8_t)> take) override { m_.serial.onSent(std::move(take)); }

    private:
        Impl& m_;
        NoticeBoard notices_;
    };

    // The initialisers read the member `config`, since `c` has been moved from by then. `edge` and
    // the kernel's lambda take hold of this object before it is complete: they may store it, but
    // must not use later members yet. The loader in particular does not exist while the kernel is
    // constructed.
    Impl(Config c, Machine& pc)
        : config(std::move(c)),
          core(memory, config.realTime, config.keepRecords),
          arena(FIRST_PROGRAM_SEGMENT, END_OF_MEMORY_SEGMENT),
          timer(core),
          videoAdapter(core, config.zeltarVideo),
          keyboard(core),
          printer(config.keepRecords),
          edge(*this),
          serial(core, edge, config.keepRecords),
          serialWindow(serial, platform::SERIAL_ADAPTER_BASE),
          picPorts(core.pic()),
          videoBios(core, videoAdapter),
          rom(core, videoBios, videoAdapter, printer, config),
          kernel(core, arena, config, [this] { return loader.currentOwner(); }),
          loader(core, arena, kernel, pc, config) {}

    // First because nearly everything below reads it; memory follows because the core is built on
    // it. On destruction the loader and kernel go while the edge, the devices and the core are
    // still there.
    Config config;
    MachineMemory memory;
    Core core;
    MemoryArena arena;
    SystemTimer timer;
    VideoAdapter videoAdapter;
    KeyboardController keyboard;
    PrinterDevice printer;
    OuterEdge edge;
    SerialPort serial;
    SerialPortWindow serialWindow;
    PicPorts picPorts;
    VideoBios videoBios;
    RomBios rom;
    DosKernel kernel;
    ProgramLoader loader;
};

// `impl_` is still null while Impl is constructed, so the loader may keep the Machine reference it
// gets but must not call through it there.
Machine::Machine(Config config) : impl_(std::make_unique<Impl>(std::move(config), *this)) {
    Impl& m = *impl_;
    using namespace platform;
    m.core.attachPorts(PIC_COMMAND, PIC_MASK, &m.picPorts);
    m.core.attachPorts(PIT_COUNTER0, PIT_CONTROL, &m.timer);
    m.core.attachPorts(KEYBOARD_DATA, KEYBOARD_STATUS, &m.keyboard);
    m.core.attachPorts(PRINTER_BASE, PRINTER_CONTROL, &m.printer);
    m.core.attachPorts(VIDEO_PORTS_FIRST, VIDEO_PORTS_LAST, &m.videoAdapter);
    // Without the adapter its ports stay unattached, but the serial object exists all the same, so
    // serial() and the edge's receive() still have something to refer to. The last port is
    // inclusive, hence the - 1.
    if (m.config.serialAdapter)
        m.core.attachPorts(SERIAL_ADAPTER_BASE, SERIAL_ADAPTER_BASE + SERIAL_ADAPTER_PORTS - 1, &m.serialWindow);
    // These callbacks are installed once the loader exists, and capture the Impl by reference,
    // which works because it does not move.
    m.core.setPlacementCheck([&m](uint32_t linear) { return m.loader.placementOwner(linear); });
    m.core.setForegroundCheck([&m] { return m.loader.foregroundRunning(); });
    // A full or read-only drive folder is the operator's to fix: it is a notice, as the line's are.
    m.kernel.onStorageTrouble([&m](const std::string& message) { m.edge.report(message); });

    const BootClock& c = m.config.clock;
    // Seconds since midnight: 13:30:05 gives 46800 + 1800 + 5 = 48605. The sum is 64 bits wide
    // because the next step turns it into nanoseconds, far beyond 32 bits.
    uint64_t secondsToday = uint64_t(c.hour) * 3600 + uint64_t(c.minute) * 60 + c.second;
    // The remainder keeps the BIOS tick count below one day's worth even for a clock time past
    // midnight. The timer is started last, after both the ROM and the kernel have booted.
    m.rom.boot(uint32_t(ticksIn(secondsToday * NS_PER_SECOND) % platform::TICKS_PER_DAY));
    m.kernel.boot();
    m.timer.start();
}

// Defined here, where Impl is a complete type; the unique_ptr in the header could not delete it.
Machine::~Machine() = default;

platform::Memory& Machine::memory() { return impl_->memory; }
// Ports and Cpu are two views of the same core, so port calls and interrupt calls share one clock
// and one interrupt state.
platform::Ports& Machine::ports() { return impl_->core; }
platform::Cpu& Machine::cpu() { return impl_->core; }
platform::Dos& Machine::dos() { return impl_->kernel; }

void Machine::addProgram(std::string name, ProgramFactory factory) { impl_->loader.addProgram(std::move(name), std::move(factory)); }
RunResult Machine::run(std::string_view commandLine) { return impl_->loader.run(commandLine); }

void Machine::idleUntil(uint64_t ns) { impl_->core.idleUntil(ns); }

Edge& Machine::edge() { return impl_->edge; }
const Edge& Machine::edge() const { return impl_->edge; }
// The same controller that the edge's scan() feeds, so keys sent either way land in one BIOS
// buffer.
Keyboard& Machine::keyboard() { return impl_->keyboard; }
SerialAdapter& Machine::serial() { return impl_->serial; }
Video& Machine::video() { return impl_->videoAdapter; }
Printer& Machine::printer() { return impl_->printer; }
const std::vector<PortWrite>& Machine::portWrites() const { return impl_->core.portWrites(); }

}  // namespace machine
