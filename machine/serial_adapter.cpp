#include "machine/serial_adapter.h"

#include "platform/port_map.h"

namespace machine {

using namespace platform;  // the adapter's registers and their bits

void SerialPort::attachLine(std::shared_ptr<machine::Line> line) {
    line_ = std::move(line);
    configured_.reset();
    core_.allowNaps(!line_ || !line_->leadsOutside());
    if (line_) {
        line_->attach(edge_);
        configureLine();
    }
}

// The frame as the 8251's mode byte and counter 0 of the 8253 set it: baud 0 until both are.
LineFrame SerialPort::frame() const {
    static constexpr int FACTOR[4] = {1, 1, 16, 64};
    static constexpr double STOP_BITS[4] = {1.0, 1.0, 1.5, 2.0};
    LineFrame f;
    f.baud = asyncMode() && counters_[0].divisor != 0 ? SERIAL_INPUT_CLOCK_HZ / counters_[0].divisor / FACTOR[mode_ & 3] : 0;
    f.dataBits = dataBits();
    f.parity = !(mode_ & 0x10) ? LineFrame::Parity::None : (mode_ & 0x20) ? LineFrame::Parity::Even : LineFrame::Parity::Odd;
    f.stopBits = STOP_BITS[mode_ >> 6];
    return f;
}

double SerialPort::baud() const { return frame().baud; }

uint64_t SerialPort::characterNs() const { return frame().characterNs(); }

void SerialPort::configureLine() {
    const LineFrame f = frame();
    if (!line_ || f.baud <= 0 || f == configured_) return;
    configured_ = f;
    line_->configure(f);
}

void SerialPort::receive(uint8_t code) {
    if (rxReady_) overrun_ = true;  // the earlier character is overwritten
    rxData_ = uint8_t(code & ((1u << dataBits()) - 1));
    rxReady_ = true;
    updateInterrupt();
}

// RxRDY with the receiver enabled drives the IRQ 3 line; the 8259 sees its rising edge.
void SerialPort::updateInterrupt() {
    bool line = rxReady_ && (command_ & USART_RX_ENABLE);
    if (line && !irqLine_) core_.pic().raise(IRQ_SERIAL_ADAPTER);
    irqLine_ = line;
}

uint8_t SerialPort::in(uint16_t offset) {
    switch (offset) {
        case USART_DATA: {
            uint8_t v = rxData_;
            rxReady_ = false;
            updateInterrupt();
            return v;
        }
        case USART_CONTROL: {
            uint8_t status = 0;
            if (!holdingFull_) status |= USART_TX_READY;
            if (rxReady_) status |= USART_RX_READY;
            if (!holdingFull_ && !shifting_) status |= USART_TX_EMPTY;
            if (overrun_) status |= USART_OVERRUN;
            return status;
        }
        default:
            return 0;  // the counters are not read back
    }
}

void SerialPort::out(uint16_t offset, uint8_t value) {
    switch (offset) {
        case SERIAL_TIMER_COUNTER0: case SERIAL_TIMER_COUNTER1: case SERIAL_TIMER_COUNTER2:
            writeCounter(offset - SERIAL_TIMER_COUNTER0, value);
            break;
        case SERIAL_TIMER_CONTROL: writeControl(value); break;
        case USART_DATA:
            holding_ = value;  // a code written while the register is full replaces the waiting one
            holdingFull_ = true;
            startTransmitter();
            break;
        case USART_CONTROL: writeModeOrCommand(value); break;
        default: break;
    }
}

void SerialPort::writeControl(uint8_t value) {
    int counter = value >> 6;
    int access = (value >> 4) & 3;
    if (counter == 3 || access == 0) return;  // read-back and latch commands: nothing to latch here
    counters_[counter].access = uint8_t(access);
    counters_[counter].highNext = false;
}

void SerialPort::writeCounter(int n, uint8_t value) {
    Counter& c = counters_[n];
    switch (c.access) {
        case 1: c.divisor = value; break;
        case 2: c.divisor = uint32_t(value) << 8; break;
        default:
            if (!c.highNext) {
                c.low = value;
                c.highNext = true;
                return;
            }
            c.highNext = false;
            c.divisor = c.low | uint32_t(value) << 8;
            break;
    }
    if (c.divisor == 0) c.divisor = 0x10000;  // a count of 0 divides by 65536
    if (n == 0) configureLine();
}

// After reset the first write is the mode (then the sync characters of a synchronous mode),
// everything after that a command, until an internal reset returns to the mode.
void SerialPort::writeModeOrCommand(uint8_t value) {
    switch (state_) {
        case State::Mode:
            mode_ = value;
            state_ = asyncMode() ? State::Command : State::FirstSync;
            configureLine();
            return;
        case State::FirstSync:
            state_ = (mode_ & 0x80) ? State::Command : State::SecondSync;
            return;
        case State::SecondSync:
            state_ = State::Command;
            return;
        case State::Command:
            break;
    }
    if (value & USART_INTERNAL_RESET) {
        state_ = State::Mode;
        command_ = 0;
        holdingFull_ = false;  // a latched received character stays readable
        updateInterrupt();
        return;
    }
    command_ = value;
    if (value & USART_ERROR_RESET) overrun_ = false;
    startTransmitter();
    updateInterrupt();
}

// The holding register moves to the shift register when that is free and the transmitter is
// enabled; one character time later the code is on the line.
void SerialPort::startTransmitter() {
    uint64_t charNs = characterNs();
    if (shifting_ || !holdingFull_ || !(command_ & USART_TX_ENABLE) || charNs == 0) return;
    uint8_t code = uint8_t(holding_ & ((1u << dataBits()) - 1));
    holdingFull_ = false;
    shifting_ = true;
    sent_.add(Sent{core_.now(), code});
    if (line_) line_->transmitStarted(code);
    shiftOut_ = core_.schedule(core_.now() + charNs, [this, code] {
        shifting_ = false;
        if (line_) line_->transmit(code);
        if (sentTaker_) sentTaker_(code);
        startTransmitter();
    });
}

}  // namespace machine
