// The station on the i-Telex network: `--line itelex:HOST[:PORT][/EXT]` calls a station (port
// 134 unless given), `--line itelex:NUMBER` calls the station the directory has under NUMBER,
// `--line itelex-listen:[ADDRESS:]PORT` answers calls (on 127.0.0.1 unless an address is
// given; with a number and PIN it registers the port in the directory), and
// `--line itelex-centralex:HOST[:PORT]` answers calls through a centralex relay. The codes
// travel in i-Telex packets (see itelex_call.h), in ITA2 or as they are (itelex_ita2.h).
//
// The connection (itelex_connection.h) is the line's transport: it reads the packets and hands
// their codes to the line driver, which carries them to the adapter one character time apart and
// reads the connection no faster. Every code the station sends comes back to its own receiver when the call lets it go
// to the far end (at once, unless the far end is behind). One call at a time: a second caller is
// rejected as busy ("occ"). The caller calls once at start and again when the operator presses
// the call key; the answering side waits for the next call after each one.
#pragma once
#include <cstdint>
#include <string>

#include "host/lines/itelex/itelex_connection.h"
#include "host/lines/itelex/itelex_options.h"
#include "host/lines/opened_line.h"

namespace host::itelex {

inline constexpr uint16_t ITELEX_DEFAULT_PORT = 134;

// Each opens the line with its call key; null with `error` set when it cannot.
class ItelexLine {
public:
    // Binds now, so that a port in use is the operator's error at start. Port 0 takes any free
    // port (the opened line's port).
    static lines::OpenedLine listen(const std::string& address, uint16_t port, const ItelexOptions& options,
                                    std::string& error, ConnectionTimings timings = {});
    static lines::OpenedLine listen(const std::string& address, uint16_t port, std::string& error) {
        return listen(address, port, ItelexOptions{}, error);
    }
    // `extension`: "" for none, or one or two digits.
    static lines::OpenedLine call(const std::string& host, uint16_t port, const std::string& extension,
                                  const ItelexOptions& options, std::string& error, ConnectionTimings timings = {});
    static lines::OpenedLine call(const std::string& host, uint16_t port, const std::string& extension,
                                  std::string& error) {
        return call(host, port, extension, ItelexOptions{}, error);
    }
    static lines::OpenedLine callNumber(uint32_t number, const ItelexOptions& options, std::string& error);
    // Needs the options' number and PIN.
    static lines::OpenedLine relay(const std::string& host, uint16_t port, const ItelexOptions& options,
                                   std::string& error);
};

}  // namespace host::itelex
