// The directory searched by name over the network: each server in turn, until one answers,
// the whole search within one deadline (a server that drips its answer byte by byte cannot
// stretch it), and a wake-up descriptor that stops it at once. The packets are
// directory_search.h's.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/lines/itelex/itelex_directory.h"

namespace host::calls {

// The whole search, every server included, ends within this.
inline constexpr int FIND_DEADLINE_MS = 15000;

struct FindResult {
    enum class Status { Found, NoneFound, NoServer, Stopped, BadText };
    Status status = Status::NoServer;
    std::vector<itelex::DirectoryEntry> stations;
    std::size_t unusable = 0;  // replies that named no station to call
    bool cutShort = false;     // the list was longer than the search takes
    std::string why;           // NoServer: each server's trouble; BadText: what is wrong with the text
};

// Searches for `text` (UTF-8). `wakeFd` readable stops it (Stopped); -1 when nothing stops it.
FindResult findStations(const std::vector<itelex::DirectoryServer>& servers, std::string_view text, int wakeFd = -1,
                        int deadlineMs = FIND_DEADLINE_MS);

// What the operator reads after a search: the table, or the words for why there is none.
std::vector<std::string> findResultLines(const FindResult& result, std::string_view text);

}  // namespace host::calls
