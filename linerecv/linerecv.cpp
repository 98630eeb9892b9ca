// The resident line receiver: programs the serial adapter for the teleprinter line, takes over
// its receive interrupt, decodes every incoming code into the ring of the LineBlock, publishes
// the block through vector 60h and stays resident. Its only report is the exit code.
#include "linerecv/linerecv.h"

#include "linerecv/lineblock.h"
#include "platform/port_map.h"
#include "platform/vectors.h"
#include "telecode/telecode.h"

namespace linerecv {
namespace {

using platform::FarPtr;

constexpr uint8_t EXIT_INSTALLED = 0;
constexpr uint8_t EXIT_NO_ADAPTER = 1;
constexpr uint8_t EXIT_ALREADY_THERE = 2;

// The whole allocation stays resident: prefix, code, tables, the block and a 4096-byte stack.
constexpr uint16_t RESIDENT_PARAGRAPHS = 2496;

// Where things sit inside the program's memory block.
constexpr uint16_t RECEIVE_ENTRY_OFFSET = 0x0100;  // right after the program prefix
constexpr uint16_t LINE_BLOCK_OFFSET = 0x0200;

constexpr uint8_t RECEIVE_VECTOR = platform::VECTOR_SERIAL_ADAPTER;
constexpr uint8_t LINE_ON = 0x01;  // the line control byte: the line relay closed

class LineReceiver {
public:
    static constexpr uint32_t IMAGE_BYTES = uint32_t(RESIDENT_PARAGRAPHS) * 16;

    explicit LineReceiver(platform::Machine& pc) : pc_(pc) {}

    int main(const platform::Args& args) {
        platform::Memory& mem = pc_.memory();
        platform::Ports& ports = pc_.ports();
        block_ = platform::Far<LineBlock>(mem, FarPtr(args.psp, LINE_BLOCK_OFFSET));

        uint16_t portBase = mem.readWord(platform::BDA_SERIAL_BASE);
        if (portBase == 0) return EXIT_NO_ADAPTER;
        FarPtr slot = platform::vectorSlot(LINE_BLOCK_VECTOR);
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

        pc_.cpu().cli();
        FarPtr entry = pc_.cpu().placeHandler(FarPtr(args.psp, RECEIVE_ENTRY_OFFSET),
                                              [this](platform::Regs&) { receiveInterrupt(); });
        pc_.dos().setVector(RECEIVE_VECTOR, entry);
        ports.out(platform::PIC_MASK,
                  uint8_t(ports.in(platform::PIC_MASK) & ~platform::irqMaskBit(platform::IRQ_SERIAL_ADAPTER)));
        programLineAdapter(ports, portBase);
        ports.out(platform::LINE_CONTROL_PORT, LINE_ON);
        block.lastReceived = ports.in(portBase + platform::USART_DATA);  // a character left waiting is dropped
        pc_.cpu().sti();

        pc_.dos().stayResident(RESIDENT_PARAGRAPHS, EXIT_INSTALLED);
        return EXIT_INSTALLED;  // not reached: staying resident ends the run
    }

private:
    // IRQ 3: the USART has (or had) a code. Runs with interrupts disabled, does a fixed amount
    // of work and acknowledges the interrupt itself without chaining.
    void receiveInterrupt() {
        platform::Ports& ports = pc_.ports();
        LineBlock& block = *block_;
        uint16_t portBase = block.portBase;
        if (ports.in(portBase + platform::USART_CONTROL) & platform::USART_RX_READY) {
            block.sendReady = 0;
            block.lastReceived = ports.in(portBase + platform::USART_DATA);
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
        ports.out(platform::PIC_COMMAND, platform::PIC_EOI);
    }

    platform::Machine& pc_;
    platform::Far<LineBlock> block_;
    uint8_t rxRegister_ = telecode::REGISTER_CYRILLIC;
    telecode::DecodeTable decodeTable_ = telecode::decodeTable(telecode::Variant::Cp866);
};

}  // namespace

std::unique_ptr<platform::Program> makeProgram() { return platform::makeProgram<LineReceiver>(); }

}  // namespace linerecv
