// zeltar --itelex-find TEXT: the directory searched by name, the stations printed as a table,
// and the exit status says how it went. A stop signal ends the search at once.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "host/lines/itelex/itelex_directory.h"

namespace zeltar {

inline constexpr int EXIT_FOUND = 0, EXIT_NONE_FOUND = 1, EXIT_BAD_TEXT = 2, EXIT_NO_SERVER = 3;

int findCommand(const std::vector<host::itelex::DirectoryServer>& servers, const std::string& text, std::ostream& out,
                std::ostream& err);

}  // namespace zeltar
