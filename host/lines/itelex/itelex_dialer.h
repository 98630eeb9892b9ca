// The caller's way to the far end, on a thread of its own so that the line's reader goes on
// meanwhile: the directory look-up of a number (a few seconds a server at most) and the
// connection to the station it names, or to the host given. It can be called off at any
// moment (the operator's call key, the stop); it is done when readyFd() is readable.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/lines/itelex/itelex_directory.h"

namespace host::itelex {

class Dialer {
public:
    struct Target {
        std::optional<uint32_t> number;  // looked up in `directory`; otherwise host and port
        std::vector<DirectoryServer> directory;
        std::string host;
        uint16_t port = 0;
        uint8_t extension = 0;
    };
    struct Result {
        int fd = -1;             // connected, or -1
        std::string who;         // "host:port"
        std::string host;        // the far end dialled, as the directory named it or as given
        uint16_t port = 0;
        bool notFound = false;   // the directory has no such number
        uint8_t extension = 0;   // the direct dial to send
        bool plainText = false;  // the directory has a text station
        std::string failure;     // why not, for the operator ("" when called off)
    };
    using Say = std::function<void(std::string)>;
    using Trace = std::function<void(const std::string&)>;

    // Starts at once; `say` hears what the directory answered, from the dialer's thread.
    Dialer(Target target, Say say, Trace trace);
    ~Dialer();  // calls it off and waits for its thread; a connection made is closed
    Dialer(const Dialer&) = delete;
    Dialer& operator=(const Dialer&) = delete;

    int readyFd() const { return readyFd_; }
    // Once ready: the outcome, handed over once (the caller owns its descriptor).
    std::optional<Result> take();

private:
    void run();

    const Target target_;
    const Say say_;
    const Trace trace_;
    std::atomic<bool> cancelled_{false};
    int cancelPipe_[2] = {-1, -1};
    int readyFd_ = -1;
    Result result_;  // written by the dialer's thread before it signals readyFd_
    bool taken_ = false;
    std::thread thread_;
};

}  // namespace host::itelex
