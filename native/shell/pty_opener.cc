#include "shell/pty_opener.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>

#include "core/process.h"

namespace qv::shell {
namespace {

qv::core::Result<PtyPair> openpty_failed() {
  return qv::core::err("openpty failed: " + qv::core::os_error_text(errno));
}

class SystemPtyOpener final : public PtyOpener {
 public:
  qv::core::Result<PtyPair> open(int cols, int rows) override {
    PtyPair pair;
    pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.master) return openpty_failed();
    if (::grantpt(pair.master.get()) != 0 || ::unlockpt(pair.master.get()) != 0) return openpty_failed();
    char name[128];
    if (::ptsname_r(pair.master.get(), name, sizeof name) != 0) return openpty_failed();
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(pair.master.get(), TIOCSWINSZ, &ws);
    pair.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.slave) return openpty_failed();
    return pair;
  }
};

}  // namespace

PtyOpener& system_pty_opener() {
  static SystemPtyOpener opener;
  return opener;
}

}  // namespace qv::shell
