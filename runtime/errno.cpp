// The library's error number and its texts.
#include <errno.h>

extern "C" {

int errno = 0;

char* strerror(int num) {
  const char* text;
  switch (num) {
    case 0: text = "ok"; break;
    case ENOENT: text = "no such file"; break;
    case EINVAL: text = "invalid argument"; break;
    case ENOSYS: text = "not implemented"; break;
    default: text = "error"; break;
  }
  // The texts are constant; the signature is the standard one.
  return const_cast<char*>(text);
}

}  // extern "C"
