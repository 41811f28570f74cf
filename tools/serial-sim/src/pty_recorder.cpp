/*
 * Puts the simulated recorder behind a pseudo-terminal. The constructor opens the master/slave
 * pair, makes the slave raw at 115200 baud, and can add a symbolic link to it. Each pump first
 * drains the non-blocking master into the sim, then writes the output that is due. Bytes the
 * terminal would not take wait in unwritten_ for the next pump. The destructor removes the link
 * and closes both ends.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tethra/serial_sim.h"

namespace tethra::sim {

namespace {

std::runtime_error sysError(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

PtySerialRecorder::PtySerialRecorder(SerialRecorderSim& sim, std::string link) : sim_(sim) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) throw sysError("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    // The error is built before close, because close may change errno and the message would then
    // name the wrong cause.
    const auto err = sysError("grantpt/unlockpt");
    ::close(master_);
    throw err;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    const auto err = sysError("ptsname_r");
    ::close(master_);
    throw err;
  }
  slavePath_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    const auto err = sysError("open pty slave");
    ::close(master_);
    throw err;
  }
  // Raw 8N1 line: no echo, no line editing, no translation of bytes in either direction.
  termios tio{};
  // If tcgetattr fails, the slave keeps its default line settings and no error is raised.
  if (tcgetattr(slave_, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(slave_, TCSANOW, &tio);
  }
  const int flags = fcntl(master_, F_GETFL);
  // Non-blocking, so pump's read loop ends on EAGAIN instead of waiting for the PC.
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  if (!link.empty()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling old link is still seen as a link and
    // replaced.
    const auto st = fs::symlink_status(link, ec);  // a link not there yet is no error
    ec.clear();
    if (fs::exists(st) && !fs::is_symlink(st)) ec = std::make_error_code(std::errc::file_exists);
    // Any existing symbolic link is removed, wherever it points.
    if (!ec && fs::is_symlink(st)) fs::remove(link, ec);
    if (!ec) fs::create_symlink(slavePath_, link, ec);
    if (ec) {
      ::close(slave_);
      ::close(master_);
      throw std::runtime_error("cannot make the link " + link + ": " +
                               (ec == std::errc::file_exists ? "it exists and is not a symbolic link"
                                                             : ec.message()));
    }
    link_ = std::move(link);
  }
}

PtySerialRecorder::~PtySerialRecorder() {
  if (!link_.empty()) {
    // Only a link that still names this terminal is removed.
    std::error_code ec;
    // A failed read_symlink gives an empty path, which never equals slavePath_, so nothing is
    // removed.
    if (std::filesystem::read_symlink(link_, ec) == slavePath_) std::filesystem::remove(link_, ec);
  }
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PtySerialRecorder::inputPending() const {
  int n = 0;
  return ioctl(master_, FIONREAD, &n) == 0 && n > 0;
}

void PtySerialRecorder::pump(int64_t nowMs) { pump(nowMs, nowMs); }

void PtySerialRecorder::pump(int64_t receivedAtMs, int64_t outputByMs) {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      // Every chunk read in one pump is stamped with the same receivedAtMs.
      sim_.receive(buf, static_cast<size_t>(n), receivedAtMs);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN (nothing more) or an error: try again at the next pump
  }
  const auto out = sim_.takeOutput(outputByMs);
  unwritten_.insert(unwritten_.end(), out.begin(), out.end());
  while (!unwritten_.empty()) {
    const ssize_t n = ::write(master_, unwritten_.data(), unwritten_.size());
    if (n > 0) {
      // On a partial write, only the n bytes written leave the front, so the order of the output
      // is kept.
      unwritten_.erase(unwritten_.begin(), unwritten_.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the terminal's buffer is full: the rest goes out at the next pump
  }
}

}  // namespace tethra::sim
