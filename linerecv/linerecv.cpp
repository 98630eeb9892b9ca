// The resident line receiver: programs the serial adapter for the teleprinter line, takes over
// its receive interrupt, decodes every incoming code into the ring of the LineBlock, publishes
// the block through vector 60h and stays resident. Its only report is the exit code.
#include "linerecv/linerecv.h"

#include "linerecv/lineblock.h"
#include "telecode/telecode.h"

namespace linerecv {
namespace {

constexpr uint8_t EXIT_INSTALLED = 0;
constexpr uint8_t EXIT_NO_ADAPTER = 1;
constexpr uint8_t EXIT_ALREADY_THERE = 2;

// The whole allocation stays resident: prefix, code, tables, the block and a 4096-byte stack.
constexpr uint16_t RESIDENT_PARAGRAPHS = 2496;

// Where things sit inside the program's memory block.
constexpr uint16_t RECEIVE_ENTRY_OFFSET = 0x0100;  // right after the program prefix
constexpr uint16_t LINE_BLOCK_OFFSET = 0x0200;

constexpr uint8_t IRQ3_VECTOR = 0x0B;
constexpr uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20, IRQ3_BIT = 0x08;
constexpr uint16_t LINE_CONTROL_PORT = 0x278;

// Serial adapter registers relative to portBase.
constexpr uint16_t TIMER_COUNTER0 = 0, TIMER_COUNTER1 = 1, TIMER_CONTROL = 3;
constexpr uint16_t USART_DATA = 4, USART_CONTROL = 5;
constexpr uint8_t USART_RX_READY = 0x02;

class LineReceiver : public platform::Program {
public:
    uint32_t imageBytes() const override { return uint32_t(RESIDENT_PARAGRAPHS) * 16; }

    int main(platform::Machine& pc, const platform::Args& args) override {
        pc_ = &pc;
        platform::Memory& mem = pc.memory();
        platform::Ports& ports = pc.ports();
        block_ = platform::Far<LineBlock>(mem, platform::FarPtr(args.psp, LINE_BLOCK_OFFSET));

        uint16_t portBase = mem.readWord(platform::BDA_SERIAL_BASE);
        if (portBase == 0) return EXIT_NO_ADAPTER;
        platform::FarPtr slot = platform::vectorSlot(LINE_BLOCK_VECTOR);
        if (mem.readWord(slot) != 0 || mem.readWord(slot.plus(2)) != 0) return EXIT_ALREADY_THERE;

        LineBlock& block = *block_;
        block.portBase = portBase;
        mem.writeWord(slot, block_.address().offset);
        mem.writeWord(slot.plus(2), block_.address().segment);
        block.readIndex = 0;
        block.writeIndex = 0;
        block.sendReady = 0;
        block.echoPending = 0;
        block.holdTicks = 0;

        pc.cpu().cli();
        previousReceiveVector_ = pc.dos().getVector(IRQ3_VECTOR);
        platform::FarPtr entry = pc.cpu().placeHandler(platform::FarPtr(args.psp, RECEIVE_ENTRY_OFFSET),
                                                       [this](platform::Regs&) { receiveInterrupt(); });
        pc.dos().setVector(IRQ3_VECTOR, entry);
        ports.out(PIC_MASK, uint8_t(ports.in(PIC_MASK) & ~IRQ3_BIT));

        // 8253 as baud-rate generator: counters 0 and 1, mode 3, divisor 0C00h.
        ports.out(portBase + TIMER_CONTROL, 0x36);
        ports.out(portBase + TIMER_COUNTER0, 0x00);
        ports.out(portBase + TIMER_COUNTER0, 0x0C);
        ports.out(portBase + TIMER_CONTROL, 0x76);
        ports.out(portBase + TIMER_COUNTER1, 0x00);
        ports.out(portBase + TIMER_COUNTER1, 0x0C);
        // 8251: two dummy writes reach command state from any state, internal reset, mode
        // (async, x16, 5 bits, no parity, 2 stop bits), command (transmitter and receiver on).
        for (uint8_t byte : {0x01, 0x01, 0x40, 0xC2, 0x05}) ports.out(portBase + USART_CONTROL, byte);
        ports.out(LINE_CONTROL_PORT, 0x01);
        block.lastReceived = ports.in(portBase + USART_DATA);  // a character left waiting is dropped
        pc.cpu().sti();

        pc.dos().stayResident(RESIDENT_PARAGRAPHS, EXIT_INSTALLED);
        return EXIT_INSTALLED;  // not reached: staying resident ends the run
    }

private:
    // IRQ 3: the USART has (or had) a code. Runs with interrupts disabled, does a fixed amount
    // of work and acknowledges the interrupt itself without chaining.
    void receiveInterrupt() {
        platform::Ports& ports = pc_->ports();
        LineBlock& block = *block_;
        uint16_t portBase = block.portBase;
        if (ports.in(portBase + USART_CONTROL) & USART_RX_READY) {
            block.sendReady = 0;
            block.lastReceived = ports.in(portBase + USART_DATA);
            if (block.echoPending != 0 && block.lastReceived == block.lastSent)
                block.sendReady = 1;
            else
                block.holdTicks = 10;
            block.echoPending = 0;
            if (uint8_t ch = telecode::decodeCode(block.lastReceived, rxRegister_, decodeTable_)) {
                uint16_t write = block.writeIndex & RING_MASK;
                block.ring[write] = ch;
                write = uint16_t((write + 1) & RING_MASK);
                block.writeIndex = write;
                if (write == block.readIndex) block.readIndex = uint16_t((block.readIndex + 1) & RING_MASK);
            }
        }
        ports.out(PIC_COMMAND, PIC_EOI);
    }

    platform::Machine* pc_ = nullptr;
    platform::Far<LineBlock> block_;
    uint8_t rxRegister_ = telecode::REGISTER_CYRILLIC;
    telecode::DecodeTable decodeTable_ = telecode::decodeTable(telecode::Variant::Cp866);
    platform::FarPtr previousReceiveVector_;  // kept, never used again: the handler does not chain
};

}  // namespace

std::unique_ptr<platform::Program> makeProgram() { return std::make_unique<LineReceiver>(); }

}  // namespace linerecv
