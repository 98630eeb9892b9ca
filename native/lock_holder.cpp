#include "native/lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace native {

// A line of the table: "1: FLOCK  ADVISORY  WRITE 4132 fe:00:10964609 0 EOF"; a process that
// waits for the lock has a line of its own with "->" after the number, which is passed over.
long lockHolderIn(std::string_view locks, unsigned major, unsigned minor, unsigned long inode) {
    std::istringstream lines{std::string(locks)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        fields >> number >> kind;
        if (kind == "->") continue;
        if (!(fields >> mode >> access >> pid >> file) || pid <= 0) continue;
        unsigned fileMajor = 0, fileMinor = 0;
        unsigned long fileInode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%lu", &fileMajor, &fileMinor, &fileInode) != 3) continue;
        if (fileMajor == major && fileMinor == minor && fileInode == inode) return pid;
    }
    return 0;
}

std::string lockHolderOf(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return {};
    std::ifstream table("/proc/locks");
    std::stringstream text;
    text << table.rdbuf();
    const long pid = lockHolderIn(text.str(), ::major(st.st_dev), ::minor(st.st_dev), st.st_ino);
    if (pid == 0) return {};
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return "process " + std::to_string(pid) + (name.empty() ? "" : ", " + name);
}

}  // namespace native
