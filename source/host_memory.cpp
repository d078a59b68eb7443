// Blocks of memory for whole files, made present in one step.
#include <sys/mman.h>

#include "host.h"

namespace {

// The host's memory map, by the size it takes in pages.
std::size_t Pages(std::size_t n) {
  const std::size_t page = 4096;
  return (n + page - 1) / page * page;
}

}  // namespace

HostBlock::HostBlock(std::size_t n) : size_(n) {
  if (n == 0) return;
  // MAP_POPULATE makes every page present now: a block that a read fills
  // then costs no page fault per page, which is most of what reading a
  // sheet would cost otherwise.
  void* p = mmap(nullptr, Pages(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p != MAP_FAILED) data_ = static_cast<unsigned char*>(p);
}

HostBlock::~HostBlock() {
  if (data_) munmap(data_, Pages(size_));
}
