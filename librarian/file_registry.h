// The files of one run, compared by what the file system says they are (their identity), not
// by the names typed: ".\t.lib", "C:t.lib", a link to t.lib and "T.LIB" are all t.lib.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "librarian/dos_calls.h"
#include "librarian/run_state.h"

namespace librarian {

class FileRegistry : public FilesInUse {
public:
    explicit FileRegistry(DosCalls& dos) : dos_(dos) {}

    void add(std::string_view path) override;
    bool namesFileInUse(std::string_view path) override;
    // True when the two paths name one file.
    bool sameFile(std::string_view a, std::string_view b);

private:
    DosCalls& dos_;
    std::vector<std::string> paths_;
};

}  // namespace librarian
