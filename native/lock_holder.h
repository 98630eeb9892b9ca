// Who holds a lock on a file: the process that the kernel's table of locks (/proc/locks) names
// for it, where that can be known.
#pragma once
#include <string>
#include <string_view>

namespace native {

// "process 1234, librarian" for the process that holds a flock on the file open as `fd`; empty
// when no holder is found (no /proc, or the lock went meanwhile).
std::string lockHolderOf(int fd);

// The holder in one table of locks (its text as /proc/locks gives it) of the file with that
// device (major, minor) and inode: its process id, or 0.
long lockHolderIn(std::string_view locks, unsigned major, unsigned minor, unsigned long inode);

}  // namespace native
