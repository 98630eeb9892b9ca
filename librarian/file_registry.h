// The files of one run, compared by what the file system says they are (their identity), not
// by the names typed: ".\t.lib", "C:t.lib", a link to t.lib and "T.LIB" are all t.lib. An
// identity once asked for is kept until the run creates, removes or renames what that name
// names (see WatchedDos), so each check asks the file system only about names it has not seen.
#pragma once
#include <map>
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
    // A path with its identity, taken once, for comparing many paths with it.
    struct Known {
        std::string path;
        DosResult<std::string> identity;
    };
    Known known(std::string_view path);
    // True when the two paths name one file.
    bool sameFile(std::string_view a, const Known& b);
    bool sameFile(std::string_view a, std::string_view b) { return sameFile(a, known(b)); }
    // The run is about to create, remove or rename the file at path: every name known to name
    // what path names now may name something else after it.
    void beforeChange(std::string_view path);

private:
    DosResult<std::string> identity(std::string_view path);

    DosCalls& dos_;
    std::vector<std::string> paths_;
    std::map<std::string, DosResult<std::string>, std::less<>> identities_;
};

}  // namespace librarian
