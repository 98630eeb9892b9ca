// The station on the i-Telex network: one line that answers and dials. While no call is up it
// answers calls (on a port of its own, `--itelex-listen`, registered in the directory with a
// number and PIN; or through a centralex relay, `--itelex-centralex`; or not at all) and dials
// whatever the operator, a script or a delivery asks (through the call key, host/call_key.h):
// HOST[:PORT][/EXT] (port 134 unless given) or a number looked up in the directory. The older
// line forms are the same line: `itelex:TARGET` dials TARGET at start, `itelex-listen:` and
// `itelex-centralex:` answer. The codes travel in i-Telex packets (see itelex_call.h), in ITA2
// or as they are (itelex_ita2.h).
//
// The connection (itelex_connection.h) is the line's transport: it reads the packets and hands
// their codes to the line driver, which carries them to the adapter one character time apart and
// reads the connection no faster. Every code the station sends comes back to its own receiver when the call lets it go
// to the far end (at once, unless the far end is behind). One call at a time: a caller while the
// station dials or has a call is rejected as busy ("occ"), and a dial while a call is up is
// refused in words.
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
                                   std::string& error, ConnectionTimings timings = {});
    // A station that only dials: what the options' callAtStart names, then what it is asked to.
    static lines::OpenedLine dialOnly(const ItelexOptions& options, std::string& error, ConnectionTimings timings = {});
};

}  // namespace host::itelex
