// The registry of files no write may reach.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "FileSystem.h"
#include "FileSystemInternals.h"

namespace quendaline {

struct ProtectedFile::Entry {
  bool fixed = false;  // the identity was taken at registration
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // otherwise looked up at every check
};

namespace {

// Registrations, their ends and the checks all happen on the one thread
// that runs the command (the transport drives its exchange there too), so
// the registry needs no lock.
std::vector<const ProtectedFile::Entry*>& registry() {
  static auto* entries = new std::vector<const ProtectedFile::Entry*>();  // outlives every holder
  return *entries;
}

std::shared_ptr<const ProtectedFile::Entry> registered(ProtectedFile::Entry* entry) {
  auto unregister = [](const ProtectedFile::Entry* gone) {
    std::erase(registry(), gone);
    delete gone;
  };
  std::shared_ptr<const ProtectedFile::Entry> shared(entry, unregister);
  registry().push_back(entry);
  return shared;
}

// Linux's null device is always character device 1:3, whatever its name.
bool isNullDevice(const struct stat& info) {
  return S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
}

bool isProtected(const struct stat& info) {
  if (isNullDevice(info)) return false;
  for (const ProtectedFile::Entry* entry : registry()) {
    if (entry->fixed) {
      if (entry->device == info.st_dev && entry->inode == info.st_ino) return true;
      continue;
    }
    struct stat now {};
    if (::stat(entry->path.c_str(), &now) == 0 && files::sameFile(now, info)) return true;
  }
  return false;
}

}  // namespace

namespace files {

void refuseProtected(const struct stat& info) {
  if (isProtected(info)) {
    throw std::system_error(EPERM, std::generic_category(), "a file this run must not write");
  }
}

void refuseProtectedName(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) refuseProtected(info);
}

}  // namespace files

ProtectedFile ProtectedFile::openAt(int descriptor) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return ProtectedFile(nullptr);
  return ProtectedFile(registered(new Entry{true, info.st_dev, info.st_ino, {}}));
}

ProtectedFile ProtectedFile::named(std::string path) {
  return ProtectedFile(registered(new Entry{false, 0, 0, std::move(path)}));
}

}  // namespace quendaline
