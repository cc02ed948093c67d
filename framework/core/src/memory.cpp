/*
 * Asks glibc's malloc to give free heap memory back to the system, not caring whether any was
 * released.
 */
#include "mv/memory.hpp"

#include <malloc.h>

namespace mv {

void give_back_memory() noexcept { (void)malloc_trim(0); }

}  // namespace mv
