/*
 * Builds the log names of the launcher's output pipes from its process id and a number drawn from
 * one process-wide counter.
 */
#include "launcher/core/game/process/Process.h"

#include <unistd.h>

#include <atomic>

namespace {

std::atomic<std::uint32_t> pipeCounter{0};

}  // namespace

std::string Process::pipeName(std::uint32_t number) {
  return "\\\\.\\pipe\\quillmere_launcher_" + std::to_string(::getpid()) + "_" +
         std::to_string(number);
}

std::uint32_t Process::takePipeNumber() {
  // Relaxed order is enough, since the numbers only have to differ and publish no other data.
  return pipeCounter.fetch_add(1, std::memory_order_relaxed);
}
