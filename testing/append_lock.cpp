/*
 * Forks a child that takes the append lock and keeps it until the parent closes its end of the
 * done pipe; the ready pipe reports whether the lock was granted.
 */
#include "testing/append_lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::testing {

OutsideLock::OutsideLock(const std::filesystem::path& table) {
  int ready[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only the parent's end may keep the pipe open, or closing it would not free us.
    ::close(done[1]);
    ::close(ready[0]);
    const int fd = ::open(table.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000000000;
    fl.l_len = 1;
    // F_OFD_SETLK does not wait, so a lock held elsewhere gives '0' at once.
    const char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    char c;
    // Blocks until end of file, which comes when the parent closes done_.
    while (::read(done[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char ok = '0';
  if (::read(ready[0], &ok, 1) != 1) ok = '0';
  ::close(ready[0]);
  held_ = ok == '1';
  done_ = done[1];
}

void OutsideLock::release() {
  if (done_ < 0) return;
  ::close(done_);
  done_ = -1;
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace orvex::testing
