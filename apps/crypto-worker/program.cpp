// The crypto worker's entry.
#include "crypto-worker/main/main.hpp"

int main(int argc, char** argv) {
  return marvek::crypto_worker::main::run(std::span<const char* const>(argv, argc));
}
