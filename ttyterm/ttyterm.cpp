// The stand-alone teletype terminal: a bare full-duplex teleprinter on the serial adapter.
// Keys are encoded into telegraph codes and sent from the timer tick, paced by the line's echo;
// every code that comes in is decoded and written to the screen at once. It works in the
// machine's main encoding (the ISO 8859-5 letter positions) and needs no resident receiver.
#include "ttyterm/ttyterm.h"

#include <array>

#include "telecode/telecode.h"

namespace ttyterm {
namespace {

constexpr uint16_t PORT_BASE = 0x3F8;  // the adapter's fixed address; the BIOS word is not read

constexpr uint8_t TICK_VECTOR = 0x1C, IRQ3_VECTOR = 0x0B;
constexpr uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20, IRQ3_BIT = 0x08, IRQ4_BIT = 0x10;
constexpr uint16_t LINE_CONTROL_PORT = 0x278;

constexpr uint16_t TIMER_COUNTER0 = 0, TIMER_COUNTER1 = 1, TIMER_CONTROL = 3;
constexpr uint16_t USART_DATA = 4, USART_CONTROL = 5;
constexpr uint8_t USART_TX_READY = 0x01, USART_RX_READY = 0x02;

constexpr uint8_t ECHO_TIMEOUT_TICKS = 100;
constexpr uint8_t FOREIGN_HOLD_TICKS = 10;
constexpr uint8_t QUEUE_MASK = 0x7F;
constexpr uint8_t SCAN_F10 = 0x44;
constexpr uint8_t SCREEN_ATTRIBUTE = 0x07;

// Handler entries inside the program's own block, right after the program prefix.
constexpr uint16_t TICK_ENTRY_OFFSET = 0x0100;
constexpr uint16_t RECEIVE_ENTRY_OFFSET = 0x0110;

class Terminal : public platform::Program {
public:
    uint32_t imageBytes() const override { return 0x2000; }

    int main(platform::Machine& pc, const platform::Args& args) override {
        pc_ = &pc;
        // Whatever ends the run (F10, Ctrl+Break, a stop, an error unwinding it), the line and
        // tick vectors are given back and IRQ 3 and 4 masked before the program is gone.
        HookGuard guard(*this);
        startUp(args.psp);
        keyLoop();
        shutDown();
        return 0;
    }

private:
    struct HookGuard {
        Terminal& term;
        explicit HookGuard(Terminal& t) : term(t) {}
        ~HookGuard() {
            if (!term.tickHooked_ && !term.lineHooked_) return;
            try {
                term.shutDown();
            } catch (...) {
                // Already unwinding: the vectors were restored as far as the machine let us.
            }
        }
    };

    void startUp(uint16_t psp) {
        platform::Dos& dos = pc_->dos();
        platform::Ports& ports = pc_->ports();
        platform::Cpu& cpu = pc_->cpu();

        tickChain_ = dos.getVector(TICK_VECTOR);
        tickRestore_ = dos.getVector(TICK_VECTOR);
        platform::FarPtr tickEntry = cpu.placeHandler(platform::FarPtr(psp, TICK_ENTRY_OFFSET),
                                                      [this](platform::Regs& regs) { tick(regs); });
        dos.setVector(TICK_VECTOR, tickEntry);
        tickHooked_ = true;

        uint8_t mask = ports.in(PIC_MASK);
        lineRestore_ = dos.getVector(IRQ3_VECTOR);
        platform::FarPtr receiveEntry = cpu.placeHandler(platform::FarPtr(psp, RECEIVE_ENTRY_OFFSET),
                                                         [this](platform::Regs&) { receiveInterrupt(); });
        dos.setVector(IRQ3_VECTOR, receiveEntry);
        lineHooked_ = true;
        ports.out(PIC_MASK, uint8_t(mask & ~IRQ3_BIT));

        ports.out(PORT_BASE + TIMER_CONTROL, 0x36);
        ports.out(PORT_BASE + TIMER_COUNTER0, 0x00);
        ports.out(PORT_BASE + TIMER_COUNTER0, 0x0C);
        ports.out(PORT_BASE + TIMER_CONTROL, 0x76);
        ports.out(PORT_BASE + TIMER_COUNTER1, 0x00);
        ports.out(PORT_BASE + TIMER_COUNTER1, 0x0C);
        for (uint8_t byte : {0x01, 0x01, 0x40, 0xC2, 0x05}) ports.out(PORT_BASE + USART_CONTROL, byte);
        ports.out(LINE_CONTROL_PORT, 0x03);

        platform::Bios bios = pc_->bios();
        bios.scrollUp(0, SCREEN_ATTRIBUTE, 0, 0, 24, 79);
        bios.setCursorPos(0, 0);
    }

    // Keys come through DOS (function 08h): an extended key gives 0 and then its scan code,
    // and Ctrl+Break or Ctrl+C end the program as DOS does, through the hook guard.
    void keyLoop() {
        platform::Dos& dos = pc_->dos();
        for (;;) {
            uint8_t ch = dos.readKey();
            if (ch == 0) {
                if (dos.readKey() == SCAN_F10) return;
                continue;  // other function and cursor keys do nothing
            }
            telecode::encodeKey(ch, txRegister_, encodeTable_, [&](uint8_t code) { enqueue(code); });
        }
    }

    // The key loop waits here while the queue is full (127 codes: one slot stays free so that
    // full and empty differ), so a code is never overwritten and the order of the keys is
    // kept; the tick handler frees a slot with every code it sends, so the loop halts until the
    // next interrupt between its looks.
    void enqueue(uint8_t code) {
        while (uint8_t((txWrite_ + 1) & QUEUE_MASK) == txRead_) pc_->cpu().halt();
        txQueue_[txWrite_] = code;
        txWrite_ = uint8_t((txWrite_ + 1) & QUEUE_MASK);
    }

    void shutDown() {
        platform::Dos& dos = pc_->dos();
        platform::Ports& ports = pc_->ports();
        if (lineHooked_) {
            ports.out(PIC_MASK, uint8_t(ports.in(PIC_MASK) | IRQ3_BIT | IRQ4_BIT));
            dos.setVector(IRQ3_VECTOR, lineRestore_);
            lineHooked_ = false;
        }
        if (tickHooked_) {
            dos.setVector(TICK_VECTOR, tickRestore_);
            tickHooked_ = false;
        }
    }

    // Vector 1Ch: at most one code per tick, released by the echo or after the time-out.
    void tick(platform::Regs& regs) {
        pc_->cpu().callInterruptHandler(tickChain_, regs);
        if (holdTicks_ != 0)
            --holdTicks_;
        else
            sendReady_ = 1;
        platform::Ports& ports = pc_->ports();
        if (sendReady_ == 1 && (ports.in(PORT_BASE + USART_CONTROL) & USART_TX_READY) && txRead_ != txWrite_) {
            lastSent_ = txQueue_[txRead_];
            ports.out(PORT_BASE + USART_DATA, lastSent_);
            txRead_ = uint8_t((txRead_ + 1) & QUEUE_MASK);
            echoPending_ = 1;
            sendReady_ = 0;
            holdTicks_ = ECHO_TIMEOUT_TICKS;
        }
    }

    // IRQ 3: a code from the line goes straight to the screen. Acknowledged here, not chained.
    void receiveInterrupt() {
        platform::Ports& ports = pc_->ports();
        if (ports.in(PORT_BASE + USART_CONTROL) & USART_RX_READY) {
            sendReady_ = 0;
            lastReceived_ = ports.in(PORT_BASE + USART_DATA);
            if (echoPending_ == 1 && lastReceived_ == lastSent_)
                sendReady_ = 1;
            else
                holdTicks_ = FOREIGN_HOLD_TICKS;
            echoPending_ = 0;
            if (uint8_t ch = telecode::decodeCode(lastReceived_, rxRegister_, decodeTable_)) pc_->bios().teletype(ch);
        }
        ports.out(PIC_COMMAND, PIC_EOI);
    }

    platform::Machine* pc_ = nullptr;
    const telecode::DecodeTable& decodeTable_ = telecode::decodeTable(telecode::Variant::Iso8859_5);
    const telecode::EncodeTable& encodeTable_ = telecode::encodeTable(telecode::Variant::Iso8859_5);

    uint8_t lastReceived_ = 0, lastSent_ = 0;
    uint8_t sendReady_ = 1, echoPending_ = 0, holdTicks_ = 0;
    uint8_t rxRegister_ = telecode::REGISTER_CYRILLIC, txRegister_ = 0;
    std::array<uint8_t, 128> txQueue_{};
    uint8_t txRead_ = 0, txWrite_ = 0;

    platform::FarPtr tickChain_, tickRestore_, lineRestore_;
    bool tickHooked_ = false, lineHooked_ = false;
};

}  // namespace

std::unique_ptr<platform::Program> makeProgram() { return std::make_unique<Terminal>(); }

}  // namespace ttyterm
