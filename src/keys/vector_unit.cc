/*
 * Asks the processor about its vector units at the first call and answers later calls from
 * function statics, which are initialised once even when threads race.
 */
#include "keys/vector_unit.h"

namespace quizday {

bool HasVectorUnit(VectorUnit unit) {
#if defined(__x86_64__) || defined(__i386__)
  // Each answer is asked once: a call in a hot loop costs a load.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  // The foundation alone is not enough: a processor can answer true for kAvx512 and false here.
  static const bool avx512_vbmi2 = avx512 && __builtin_cpu_supports("avx512bw") &&
                                   __builtin_cpu_supports("avx512vbmi2");
  switch (unit) {
    case VectorUnit::kBase:
      return true;
    case VectorUnit::kSsse3:
      return ssse3;
    case VectorUnit::kAvx2:
      return avx2;
    case VectorUnit::kAvx512:
      return avx512;
    case VectorUnit::kAvx512Vbmi2:
      return avx512_vbmi2;
  }
  // Reached only by a value outside the enumeration.
  return false;
#else
  return unit == VectorUnit::kBase;
#endif
}

}  // namespace quizday
