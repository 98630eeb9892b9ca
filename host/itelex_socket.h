// The TCP side of the i-Telex line: a listening socket, a connection made with a time limit
// that a wake-up descriptor can cut short, and addresses written for the operator.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

namespace host::itelex {

// "host:port", "[v6]:port".
std::string hostPort(const std::string& host, uint16_t port);
std::string peerName(const sockaddr_storage& address);

// A socket listening on the numeric `address` and `port` (0: any free port, written to
// `bound`), or -1 with `error` set.
int listenOn(const std::string& address, uint16_t port, uint16_t& bound, std::string& error);

// The next caller on `listenFd`, as a non-blocking socket (its address in `who`), or -1.
int acceptCaller(int listenFd, std::string& who);

// A connected non-blocking socket, or -1 with `why` set; gives up after `timeoutMs`, or when
// `wakeFd` becomes readable and `giveUp` says so (`why` is then empty; other wake-ups are read
// out and the wait goes on).
int connectTo(const std::string& host, uint16_t port, int wakeFd, int timeoutMs, std::string& why,
              const std::function<bool()>& giveUp);

}  // namespace host::itelex
