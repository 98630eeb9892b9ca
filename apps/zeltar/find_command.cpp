/*
 * Runs one directory search to its end, prints the stations on `out` or the reason for having none
 * on `err`, and turns the outcome into an exit status. A pipe links the stop signal to the search,
 * which is given the read end to wait on.
 */
#include "apps/zeltar/find_command.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/calls/directory_finder.h"
#include "signals/stop_service.h"

namespace zeltar {

int findCommand(const std::vector<host::itelex::DirectoryServer>& servers, const std::string& text, std::ostream& out,
                std::ostream& err) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        err << "zeltar: cannot create a pipe for the search\n";
        return EXIT_NO_SERVER;
    }
    // The inner scope destroys the StopRequest before the pipe is closed, so its callback does not
    // outlive the descriptor it writes to.
    host::calls::FindResult result;
    {
        // A stop signal wakes the search, which ends at once; zeltar then ends by that signal.
        const signals::StopRequest stop([fd = wake[1]] { (void)!::write(fd, "x", 1); });
        result = host::calls::findStations(servers, text, wake[0]);
    }
    ::close(wake[0]);
    ::close(wake[1]);
    const auto lines = host::calls::findResultLines(result, text);
    using Status = host::calls::FindResult::Status;
    std::ostream& to = result.status == Status::Found ? out : err;
    for (const std::string& line : lines) to << (result.status == Status::Found ? "" : "zeltar: ") << line << '\n';
    if (result.unusable > 0)
        err << "zeltar: " << result.unusable << " more entr" << (result.unusable == 1 ? "y names" : "ies name")
            << " no station to call\n";
    switch (result.status) {
    case Status::Found: return EXIT_FOUND;
    case Status::NoneFound: return EXIT_NONE_FOUND;
    case Status::BadText: return EXIT_BAD_TEXT;
    case Status::NoServer:
    case Status::Stopped: break;
    }
    // A stopped search shares this status, but main calls endIfStopped before returning it.
    return EXIT_NO_SERVER;
}

}  // namespace zeltar
