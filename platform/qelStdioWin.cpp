// Linked into qelvane.exe only: the program writes the same bytes as on Linux. Standard output
// and error go out in binary mode (no CR before each LF), and so do files opened without "b".
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

__attribute__((constructor)) void binaryStdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _fmode = _O_BINARY;
}

}  // namespace
