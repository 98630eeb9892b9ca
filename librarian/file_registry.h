// The files of one run, compared by what the file system says they are (their identity), not
// by the names typed: ".\t.lib", "C:t.lib", a link to t.lib and "T.LIB" are all t.lib.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "librarian/dos_calls.h"
#include "librarian/run_state.h"

namespace librarian {

class FileRegistry : public FilesInUse {
public:
    explicit FileRegistry(DosCalls& dos) : dos_(dos) {}

    void add(std::string_view path) override;
    void addAndLookUp(std::string_view path) override;
    bool namesFileInUse(std::string_view path) override;
    void filesMoved() override;
    // True when the two paths name one file.
    bool sameFile(std::string_view a, std::string_view b);

private:
    // A name's identity, asked for once: a file the run creates after the check found it free
    // changes no other name's identity; a rename does (filesMoved).
    struct Entry {
        std::string path;
        std::string lastName;  // of path
        bool known = false;
        std::optional<platform::FileIdentity> identity;
    };
    const std::optional<platform::FileIdentity>& identityOf(Entry& entry);
    std::optional<platform::FileIdentity> identityNow(std::string_view path);
    Entry* entryFor(std::string_view path);  // none when the run has not named the path
    // True when `path` (whose entry, if it has one, is `entry`) names the file whose identity is
    // `known`; the last names are of the two paths.
    bool sameAs(const std::optional<platform::FileIdentity>& known, std::string_view knownLastName,
                std::string_view path, std::string_view lastName, Entry* entry);

    DosCalls& dos_;
    std::unordered_map<std::string, Entry> entries_;  // by the name with Latin letters folded
};

}  // namespace librarian
