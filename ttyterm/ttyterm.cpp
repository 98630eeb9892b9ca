// The stand-alone teletype terminal: a bare full-duplex teleprinter on the serial adapter.
// Keys are encoded into telegraph codes and sent from the timer tick, paced by the line's echo;
// every code that comes in is decoded and written to the screen at once. It works in the
// machine's main encoding (the ISO 8859-5 letter positions) and needs no resident receiver.
#include "ttyterm/ttyterm.h"

#include <array>

#include "linerecv/lineblock.h"
#include "platform/bios_data.h"
#include "platform/port_map.h"
#include "platform/scan_codes.h"
#include "platform/vector_hook.h"
#include "platform/vectors.h"
#include "telecode/telecode.h"

namespace ttyterm {
namespace {

using platform::FarPtr;

// The adapter's fixed address; the BIOS word is not read.
constexpr uint16_t PORT_BASE = platform::SERIAL_ADAPTER_BASE;

constexpr uint8_t IRQ3_BIT = platform::irqMaskBit(platform::IRQ_SERIAL_ADAPTER);
constexpr uint8_t IRQ4_BIT = platform::irqMaskBit(platform::IRQ_COM1);
constexpr uint8_t LINE_ON = 0x03;  // the line control byte the terminal sets
constexpr uint8_t CTRL_C = 0x03;

constexpr uint8_t ECHO_TIMEOUT_TICKS = 100;
constexpr uint8_t FOREIGN_HOLD_TICKS = 10;
constexpr uint8_t QUEUE_MASK = 0x7F;
constexpr uint8_t SCREEN_ATTRIBUTE = 0x07;

// Handler entries inside the program's own block, right after the program prefix.
constexpr uint16_t TICK_ENTRY_OFFSET = 0x0100;
constexpr uint16_t RECEIVE_ENTRY_OFFSET = 0x0110;

class Terminal {
public:
    static constexpr uint32_t IMAGE_BYTES = 0x2000;

    explicit Terminal(platform::Machine& pc) : pc_(pc) {}

    int main(const platform::Args& args) {
        startUp(args.psp);
        keyLoop();
        shutDown();
        return 0;
    }

private:
    void startUp(uint16_t psp) {
        platform::Ports& ports = pc_.ports();

        tickHook_.hook(FarPtr(psp, TICK_ENTRY_OFFSET), [this](platform::Regs& regs) { tick(regs); });
        uint8_t mask = ports.in(platform::PIC_MASK);
        lineHook_.hook(FarPtr(psp, RECEIVE_ENTRY_OFFSET), [this](platform::Regs&) { receiveInterrupt(); });
        ports.out(platform::PIC_MASK, uint8_t(mask & ~IRQ3_BIT));

        linerecv::programLineAdapter(ports, PORT_BASE);
        ports.out(platform::LINE_CONTROL_PORT, LINE_ON);

        platform::Bios bios = pc_.bios();
        bios.scrollUp(0, SCREEN_ATTRIBUTE, 0, 0, 24, 79);
        bios.setCursorPos(0, 0);
    }

    // Keys come through DOS's raw read (function 07h), which leaves Ctrl+C to the program: its
    // byte 03h has no telegraph code, so it sends nothing and the terminal goes on. An extended
    // key gives 0 and then its scan code. F10 ends the loop, and so does Ctrl+Break, which DOS
    // hands over as that same byte 03h: the BIOS's break bit tells the two apart.
    void keyLoop() {
        platform::Dos& dos = pc_.dos();
        takeBreak();  // a break left by an earlier program is not this terminal's
        for (;;) {
            uint8_t ch = dos.rawKey();
            if (ch == 0) {
                if (dos.rawKey() == platform::SCAN_F10) return;
                continue;  // other function and cursor keys do nothing
            }
            if (ch == CTRL_C && takeBreak()) return;
            telecode::encodeKeyEntries(ch, encodeTable_, [&](uint8_t entry) { enqueue(entry); });
        }
    }

    // True, and the bit cleared, when the BIOS has seen Ctrl+Break since the last look.
    bool takeBreak() {
        platform::Memory& memory = pc_.memory();
        const uint8_t flag = memory.readByte(platform::BDA_BREAK);
        if (!(flag & platform::BREAK_SEEN)) return false;
        memory.writeByte(platform::BDA_BREAK, uint8_t(flag & ~platform::BREAK_SEEN));
        return true;
    }

    // The key loop waits here while the queue is full (127 codes: one slot stays free so that
    // full and empty differ), so a code is never overwritten and the order of the keys is
    // kept; the tick handler frees a slot with every code it sends, so the loop halts until the
    // next interrupt between its looks.
    void enqueue(uint8_t code) {
        while (uint8_t((txWrite_ + 1) & QUEUE_MASK) == txRead_) pc_.cpu().halt();
        txQueue_[txWrite_] = code;
        txWrite_ = uint8_t((txWrite_ + 1) & QUEUE_MASK);
    }

    // The line first: IRQ 3 and 4 are masked before its vector goes back.
    void shutDown() {
        lineHook_.restore();
        tickHook_.restore();
    }

    // Vector 1Ch: at most one code per tick, released by the echo or after the time-out. The
    // queue holds characters' code entries; an entry's shift goes out first whenever the line
    // is in another register (moved by the far end's shifts and the echoes of ours).
    void tick(platform::Regs& regs) {
        tickHook_.chain(regs);
        if (holdTicks_ != 0)
            --holdTicks_;
        else
            sendReady_ = 1;
        platform::Ports& ports = pc_.ports();
        if (sendReady_ == 1 && (ports.in(PORT_BASE + platform::USART_CONTROL) & platform::USART_TX_READY) &&
            txRead_ != txWrite_) {
            bool entryDone = false;
            lastSent_ = lineRegister_.nextCode(txQueue_[txRead_], entryDone);
            ports.out(PORT_BASE + platform::USART_DATA, lastSent_);
            if (entryDone) txRead_ = uint8_t((txRead_ + 1) & QUEUE_MASK);
            echoPending_ = 1;
            sendReady_ = 0;
            holdTicks_ = ECHO_TIMEOUT_TICKS;
        }
    }

    // IRQ 3: a code from the line goes straight to the screen. Acknowledged here, not chained.
    void receiveInterrupt() {
        platform::Ports& ports = pc_.ports();
        if (ports.in(PORT_BASE + platform::USART_CONTROL) & platform::USART_RX_READY) {
            sendReady_ = 0;
            lastReceived_ = ports.in(PORT_BASE + platform::USART_DATA);
            if (echoPending_ == 1 && lastReceived_ == lastSent_)
                sendReady_ = 1;
            else
                holdTicks_ = FOREIGN_HOLD_TICKS;
            echoPending_ = 0;
            lineRegister_.heard(lastReceived_);
            if (uint8_t ch = telecode::decodeCode(lastReceived_, rxRegister_, decodeTable_)) pc_.bios().teletype(ch);
        }
        ports.out(platform::PIC_COMMAND, platform::PIC_EOI);
    }

    platform::Machine& pc_;
    const telecode::DecodeTable& decodeTable_ = telecode::decodeTable(telecode::Variant::Iso8859_5);
    const telecode::EncodeTable& encodeTable_ = telecode::encodeTable(telecode::Variant::Iso8859_5);

    uint8_t lastReceived_ = 0, lastSent_ = 0;
    uint8_t sendReady_ = 1, echoPending_ = 0, holdTicks_ = 0;
    uint8_t rxRegister_ = telecode::REGISTER_CYRILLIC;
    telecode::LineRegister lineRegister_;
    std::array<uint8_t, 128> txQueue_{};
    uint8_t txRead_ = 0, txWrite_ = 0;

    // Declared last, so that whatever ends the run gives the vectors back (the line first)
    // before any state the handlers use goes.
    platform::VectorHook tickHook_{pc_, platform::VECTOR_TIMER_TICK};
    platform::VectorHook lineHook_{pc_, platform::VECTOR_SERIAL_ADAPTER, IRQ3_BIT | IRQ4_BIT};
};

}  // namespace

std::unique_ptr<platform::Program> makeProgram() { return platform::makeProgram<Terminal>(); }

}  // namespace ttyterm
