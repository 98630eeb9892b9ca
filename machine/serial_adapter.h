// The ZELTAR serial adapter: an 8253 baud-rate generator at base+0..+3 (2.4576 MHz input, so
// divisor 3072 with the 8251's x16 factor gives 50 baud) and an 8251 USART at base+4 (data) and
// base+5 (mode, command, status) whose receiver raises IRQ 3.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "machine/line.h"
#include "machine/core.h"
#include "machine/machine.h"
#include "machine/record.h"

namespace machine {

inline constexpr double SERIAL_INPUT_CLOCK_HZ = 2'457'600.0;

class SerialPort final : public SerialAdapter, public PortDevice {
public:
    // `edge` is what an attached line is handed; it reaches receive() below.
    SerialPort(Core& core, Edge& edge, bool keepSentCodes) : core_(core), edge_(edge), sent_(keepSentCodes, "sent codes") {}

    // SerialAdapter
    void attachLine(std::shared_ptr<machine::Line> line) override;
    const std::vector<Sent>& sentCodes() const override { return sent_.items(); }
    double baud() const override;
    uint64_t characterNs() const override;

    // From the line, through the edge.
    void receive(uint8_t code);                 // a whole code has arrived
    void onSent(std::function<void(uint8_t code)> take) { sentTaker_ = std::move(take); }  // the edge's

    // PortDevice: offsets from the base port
    uint8_t in(uint16_t offset) override;
    void out(uint16_t offset, uint8_t value) override;

private:
    enum class State { Mode, FirstSync, SecondSync, Command };
    struct Counter {
        uint32_t divisor = 0;  // 0: never loaded
        uint8_t access = 3;    // 1 low byte, 2 high byte, 3 low then high
        bool highNext = false;
        uint8_t low = 0;
    };
    void writeCounter(int n, uint8_t value);
    void writeControl(uint8_t value);
    void writeModeOrCommand(uint8_t value);
    void startTransmitter();
    void updateInterrupt();
    void configureLine();
    int dataBits() const { return 5 + ((mode_ >> 2) & 3); }
    LineFrame frame() const;
    bool asyncMode() const { return (mode_ & 3) != 0; }

    Core& core_;
    Edge& edge_;
    std::shared_ptr<machine::Line> line_;
    Record<Sent> sent_;
    std::function<void(uint8_t)> sentTaker_;

    Counter counters_[3];
    State state_ = State::Mode;
    uint8_t mode_ = 0;
    uint8_t command_ = 0;
    bool holdingFull_ = false;
    uint8_t holding_ = 0;
    bool shifting_ = false;
    Timer shiftOut_;  // the code in the shift register reaches the line
    bool rxReady_ = false;
    uint8_t rxData_ = 0;
    bool overrun_ = false;
    bool irqLine_ = false;
    std::optional<LineFrame> configured_;  // what the line was last told
};

// Serves the adapter's six ports on the bus, at its base.
class SerialPortWindow final : public PortDevice {
public:
    SerialPortWindow(SerialPort& port, uint16_t base) : port_(port), base_(base) {}
    uint8_t in(uint16_t p) override { return port_.in(uint16_t(p - base_)); }
    void out(uint16_t p, uint8_t v) override { port_.out(uint16_t(p - base_), v); }

private:
    SerialPort& port_;
    uint16_t base_;
};

}  // namespace machine
