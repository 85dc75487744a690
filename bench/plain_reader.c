/* A plain reader of standard input for bench/run: it reads in blocks until a block holds a line
   feed, as fast as a reader can, and takes what followed the line feed with it. */
#include <string.h>
#include <unistd.h>

static char block[1 << 18];

int main(void) {
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, block, sizeof block);
    if (count <= 0 || memchr(block, '\n', (size_t)count) != NULL) {
      return 0;
    }
  }
}
