/*
 * Turns a path into text or into bars, refusing the wrong kind of file or too large a one before
 * reading a byte. readPriceFile runs the whole way: readInputFile loads the text, checkReadingNeed
 * weighs text plus bars against the memory share, parseBarsCsv makes the bars and applyTimeframe
 * works on them. That order matters, because the memory check has to come before the bars are
 * allocated. Failures leave as exceptions, so a returned series means that every step succeeded.
 */
#include "host/io/qelInputFile.h"

#include "host/io/qelCsv.h"
#include "host/io/qelMemoryBudget.h"
#include "host/io/qelResample.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>

#if defined(_WIN32)
#include <windows.h>

#include <fstream>
#else
#include <unistd.h>
#endif

namespace qelhost {

// If the system does not tell its memory, the amount stays 0 and the 64 MiB floor decides. With 1
// GiB the limit is 256 MiB; with 128 MiB a quarter would be 32 MiB, so the floor applies.
uint64_t defaultMaxFileSize() {
  uint64_t memory = 0;
#if defined(_WIN32)
  MEMORYSTATUSEX ms{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
  ms.dwLength = sizeof ms;
  if (GlobalMemoryStatusEx(&ms)) memory = ms.ullTotalPhys;
#else
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it cannot give; cast to unsigned, that would become an enormous
  // memory size.
  if (pages > 0 && page > 0) memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
#endif
  return std::max<uint64_t>(memory / 4, uint64_t{64} << 20);
}

std::string systemReason(const std::string& what, int err) {
  std::string reason = std::strerror(err);
  // tolower is undefined for negative char values, hence the cast to unsigned char.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return what + ": " + reason;
}

bool isPriceFileName(const std::string& name) {
  const std::string ext = std::filesystem::path(name).extension().string();
  return ext == ".csv" || ext == ".CSV" || ext == ".txt";
}

namespace {
// A folder given where a price file belongs; one without price files is said so, as a scan of
// it finds nothing to read.
std::string folderText(const std::string& path) {
  // The error_code forms keep a listing error from throwing a filesystem exception while the
  // message for an InputFileError is being made.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (isPriceFileName(it->path().filename().string())) return "is a folder, not a file";
  return "no price files in the folder (.csv, .CSV or .txt)";
}

std::string sizeLimitText(uint64_t size, uint64_t maxBytes) {
  return "larger (" + std::to_string(size) + " bytes) than the limit of " + std::to_string(maxBytes) +
         " bytes; see --max-file-size";
}
}  // namespace

std::string readInputFile(const std::string& path, uint64_t maxBytes) {
#if defined(_WIN32)
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0) throw InputFileError(path, systemReason("cannot open file", errno));
  if (st.st_mode & _S_IFDIR) throw InputFileError(path, folderText(path));
  if (!(st.st_mode & _S_IFREG)) throw InputFileError(path, "not a regular file");
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    throw InputFileError(path, sizeLimitText(static_cast<uint64_t>(st.st_size), maxBytes));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputFileError(path, "cannot open file");
  std::string text(static_cast<size_t>(st.st_size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps only what arrived, in case the file became shorter after _stat64.
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) throw InputFileError(path, "cannot read file");
  return text;
#else
  // Non-blocking, so that opening a FIFO does not wait for a writer; nothing is read from one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw InputFileError(path, systemReason("cannot open file", errno));
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the file checked is the file read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) throw InputFileError(path, systemReason("cannot read file", errno));
  if (S_ISDIR(st.st_mode)) throw InputFileError(path, folderText(path));
  if (!S_ISREG(st.st_mode)) throw InputFileError(path, "not a regular file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > maxBytes) throw InputFileError(path, sizeLimitText(size, maxBytes));
  std::string text;
  text.resize(static_cast<size_t>(size));
  size_t got = 0;
  for (;;) {
    // The buffer is full, or the file is empty. A read of zero bytes would return 0 and look like
    // the end of the file, so the probe has its own buffer.
    if (got == text.size()) {
      // The file may have grown since fstat; read on, within the limit. A probe first: growing
      // the buffer before anything more is known to come would hold the file twice over.
      char probe[1 << 16];
      const ssize_t more = ::read(fd, probe, sizeof probe);
      if (more == 0) break;
      if (more < 0) {
        // A signal interrupted the read before any data came; try again.
        if (errno == EINTR) continue;
        throw InputFileError(path, systemReason("cannot read file", errno));
      }
      // Checked before appending, so the text never grows past maxBytes.
      if (text.size() + static_cast<size_t>(more) > maxBytes)
        throw InputFileError(path, sizeLimitText(text.size() + static_cast<size_t>(more), maxBytes));
      text.append(probe, static_cast<size_t>(more));
      got = text.size();
      continue;
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputFileError(path, systemReason("cannot read file", errno));
    }
    got += static_cast<size_t>(n);
  }
  // If the file shrank after fstat, this cuts off the zero bytes that resize put in the unread
  // tail.
  text.resize(got);
  return text;
#endif
}

BarSeries readPriceFile(const std::string& path, uint64_t maxBytes, const CsvOptions& options) {
  BarSeries series;
  try {
    const std::string text = readInputFile(path, maxBytes);
    // The share is twice maxBytes, so a file within the size limit can still be refused here when
    // its lines are short and its bars outweigh its text.
    checkReadingNeed(path, text, shareOfFileLimit(maxBytes));
    series = parseBarsCsv(text, path, options);
    applyTimeframe(series, options);
  } catch (const std::bad_alloc&) {
    throw InputFileError(path, "out of memory");
  }
  std::cerr << csvNoticeText(series);
  return series;
}

}  // namespace qelhost
