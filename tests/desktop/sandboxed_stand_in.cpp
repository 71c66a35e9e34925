// A stand-in run inside the worker sandboxes by the subcommand tests. What it does depends on
// its arguments, since inside the sandbox it is always /worker:
//   --live | --call-audio      (as the media worker) writes "media <arg>" and exits with 7
//   exit <n>                   exits with n
//   spin                       burns CPU until a limit stops it
//   echo <words>...            writes each word on a line of its own
//   anything else              (as the transfer worker) writes its arguments and whether /input
//                              exists, then exits with 0
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 &&
      (std::strcmp(argv[1], "--live") == 0 || std::strcmp(argv[1], "--call-audio") == 0)) {
    std::printf("media %s\n", argv[1]);
    return 7;
  }
  if (argc > 2 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc > 1 && std::strcmp(argv[1], "spin") == 0) {
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "echo") == 0) {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  std::printf("transfer");
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  struct stat st {};
  std::printf("; input %s\n", ::stat("/input", &st) == 0 ? "yes" : "no");
  return 0;
}
