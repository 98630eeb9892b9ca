// Feeds arbitrary connection bytes, in pieces, to the i-Telex packet reader and to a call in
// either role, with the station sending, printing and the clock ticking between the pieces.
// Nothing may crash or read out of bounds, no packet may break its type's length, and the
// call's queues stay within their bounds.
#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "host/lines/itelex/itelex_call.h"
#include "host/lines/itelex/itelex_centralex.h"
#include "host/lines/itelex/itelex_codec.h"
#include "host/lines/itelex/itelex_directory.h"
#include "host/lines/itelex/itelex_packet.h"

namespace {

using host::itelex::Call;

void readPackets(const uint8_t* data, std::size_t size, std::size_t piece) {
    host::itelex::PacketReader reader;
    for (std::size_t pos = 0; pos < size && !reader.failed(); pos += piece) {
        const std::size_t n = pos + piece <= size ? piece : size - pos;
        std::size_t used = 0;
        while (used < n && !reader.failed()) {
            used += reader.feed(data + pos + used, n - used);
            if (!reader.packetReady()) continue;
            const auto& p = reader.packet();
            if (p.type >= host::itelex::FIRST_TEXT_BYTE) __builtin_trap();
            if (p.type == host::itelex::ACKNOWLEDGE && p.length == 0) __builtin_trap();
            // Every packet read means something, and can be written for the trace.
            const auto packet = host::itelex::decodeCall(p);
            (void)host::itelex::describe(packet);
            std::string again;
            host::itelex::encode(packet, again);
        }
    }
    reader.endOfInput();
}

void runCall(const uint8_t* data, std::size_t size, std::size_t piece, Call::Role role) {
    Call call(role, data[0]);
    Call::Output out;
    call.start(out);
    std::size_t step = 0;
    for (std::size_t pos = 1; pos < size; pos += piece, ++step) {
        const std::size_t n = pos + piece <= size ? piece : size - pos;
        call.received(data + pos, n, out);
        call.send(data[pos], out);
        if (step % 11 == 3) call.askWhoAreYou(out);
        if (step % 2 == 0) call.printed();
        if (step % 7 == 0) call.tick(out);
        // One held code goes out as at most a few codes (a Latin transliteration with its shift).
        if (call.held() > host::itelex::HOLD_LIMIT || call.farBehind() > host::itelex::WINDOW + 6) __builtin_trap();
        out = Call::Output{};
    }
    call.connectionClosed(out);
    call.end(out);
}

// A relay's bytes to the centralex link, and a directory's answer to the reply reader.
void runRelayAndDirectory(const uint8_t* data, std::size_t size, std::size_t piece) {
    host::itelex::CentralexLink link(4711, 1234);
    host::itelex::CentralexLink::Output out;
    link.start(out);
    for (std::size_t pos = 0; pos < size; pos += piece) {
        link.received(data + pos, pos + piece <= size ? piece : size - pos, out);
        link.tick(out);
        if (out.forCall.size() > size) __builtin_trap();
    }
    if (size > 0) (void)host::itelex::describe(host::itelex::decodeRelay(data[0], std::string(data + 1, data + size)));
    const auto answer = host::itelex::decodeDirectory(0x05, std::vector<uint8_t>(data, data + size));
    (void)host::itelex::describe(answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece length.
    const std::size_t piece = (data[0] % 16) + 1;
    readPackets(data + 1, size - 1, piece);
    runCall(data, size, piece, Call::Role::Caller);
    runCall(data, size, piece, Call::Role::Answerer);
    runRelayAndDirectory(data + 1, size - 1, piece);
    return 0;
}
